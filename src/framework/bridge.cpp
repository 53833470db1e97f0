#include "framework/bridge.h"

#include <libsoup/soup.h>

#include <cstdio>

#include "framework/app.h"
#include "framework/context.h"
#include "framework/window.h"

namespace framework::bridge {

const char* const kShimScript = R"JS((() => {
  if (window.__ZOLAN_IPC__) return;
  const mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zolan;
  if (!mh) return;
  const REPLY_MARK = 'zolan-reply:';
  const callbacks = new Map();
  let next = 1;
  // This document's mark: callback ids restart in every document, so each
  // call names its document and the native side names it back with every
  // delivery; a delivery meant for a page that was replaced is dropped here.
  const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');
  const ipc = {
    // argsJson is the JSON text of the argument object. The answer is the
    // JSON text of an envelope {ok, value} or {ok, error} after the reply
    // mark, and it arrives as the message of the promise's rejection: the
    // native side answers in plain text only (see on_message). A rejection
    // without the mark is WebKit's own; a plain resolution is a message
    // nobody answered.
    invoke(cmd, argsJson) {
      const message = '{"cmd":' + JSON.stringify(String(cmd)) + ',"doc":"' + doc + '","args":' + (argsJson || '{}') + '}';
      return mh.postMessage(message).then(() => { throw 'invalid bridge reply'; }, (e) => {
        const text = String(e && e.message !== undefined ? e.message : e);
        if (!text.startsWith(REPLY_MARK)) throw text;
        const r = JSON.parse(text.slice(REPLY_MARK.length));
        if (r && r.ok === true) return r.value === undefined ? null : r.value;
        throw (r && typeof r.error === 'string') ? r.error : 'invalid bridge reply';
      });
    },
    register(fn, once) {
      const id = next++;
      callbacks.set(id, { fn, once: !!once });
      return id;
    },
    unregister(id) { callbacks.delete(id); },
    run(d, id, message) {
      if (d !== doc) return;
      const cb = callbacks.get(id);
      if (!cb) return;
      if (cb.once) callbacks.delete(id);
      cb.fn(JSON.parse(message));
    },
  };
  Object.defineProperty(window, '__ZOLAN_IPC__', { value: Object.freeze(ipc), enumerable: false });
})();)JS";

namespace {

using UserScriptPtr = GlibPtr<WebKitUserScript, webkit_user_script_unref>;
using ScriptMessageReplyPtr = GlibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using HeadersPtr = GlibPtr<SoupMessageHeaders, soup_message_headers_unref>;

// What every answer's text begins with (the shim's REPLY_MARK).
constexpr const char* kReplyMark = "zolan-reply:";

void finish_not_found(WebKitURISchemeRequest* request, const std::string& why) {
  GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", why.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Allocated when the scheme is registered and freed by WebKit through the destroy function given
// there; the App is not owned.
struct SchemeData {
  App* app;
};

void serve_request(WebKitURISchemeRequest* request, gpointer user_data) {
  App& app = *static_cast<SchemeData*>(user_data)->app;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GErrorOut err;
  UriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, err.out()));
  if (!parsed || g_strcmp0(g_uri_get_host(parsed.get()), "localhost") != 0)
    return finish_not_found(request, std::string("not an app URL: ") + (uri ? uri : ""));
  const std::string path = g_uri_get_path(parsed.get());

  std::string error;
  auto response = embedded::serve(*app.context().assets, path, &error);
  if (!response) return finish_not_found(request, error);
  const gint64 size = gint64(response->body.size());
  auto* body = new std::string(std::move(response->body));
  BytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                            +[](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto resp = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(resp.get(), response->content_type.c_str());
  webkit_uri_scheme_response_set_status(resp.get(), 200, "OK");
  HeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  if (response->content_security_policy)
    soup_message_headers_append(headers.get(), "Content-Security-Policy", response->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers.release());  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp.get());
}

// With ok true and a null value the envelope holds ok and a null "value"; with ok false and "x" it
// holds ok and "error" set to "x". The shim passes an error on only when it is a string, and
// otherwise throws its own text.
std::string envelope(bool ok, const json& value) {
  json env = json::object();
  env["ok"] = ok;
  env[ok ? "value" : "error"] = value;
  return dump(env);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  App& app = *static_cast<App*>(g_object_get_data(G_OBJECT(window->webview()), "zolan-app"));

  // The answer goes back as plain text, through the reply's error message,
  // never as a JavaScript value. WebKit reads a reply value with its shared
  // JavaScript context of the moment, which it drops after 10 s without use
  // and makes anew (a new virtual machine) when next needed; a value made in
  // the message's own context after that belongs to another machine, and
  // reading it there corrupts WebKit's heap (seen: a sign-out answered after
  // a keyring prompt had waited 30 s, the program ended by WebKit's
  // allocator). Text holds no context, so an answer may come at any time.
  //
  // The reply is held until it is handed over. The sink may run on any
  // thread; the answer is handed to WebKit, and the handle released, on the
  // UI thread. A reply that is never settled lets it go with its last copy,
  // wherever that is, so it is sent back to the UI thread from there:
  // WebKit's objects are not for other threads.
  struct Pending {
    App& app;
    ScriptMessageReplyPtr reply;
    ~Pending() {
      if (!reply || on_ui_thread()) return;
      app.dispatch([r = reply.release()] { webkit_script_message_reply_unref(r); });
    }
  };
  auto pending = std::make_shared<Pending>(app, ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply)));
  Reply answer([&app, pending](bool ok, json value) {
    std::string text = kReplyMark + envelope(ok, value);
    app.dispatch([pending, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(pending->reply.get(), text.c_str());
      pending->reply.reset();
    });
  });

  json msg;
  if (jsc_value_is_string(message)) {
    GCharPtr text(jsc_value_to_string(message));
    if (auto parsed = parse_json(text.get())) msg = std::move(*parsed);
  }
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    answer.reject("invalid bridge message");
    return TRUE;
  }
  Invocation call;
  call.command = msg["cmd"].get<std::string>();
  if (msg.contains("args") && msg["args"].is_object()) call.args = msg["args"];
  if (msg.contains("doc") && msg["doc"].is_string()) call.document = msg["doc"].get<std::string>();
  call.reply = answer;
  app.invoke(*window, std::move(call));
  return TRUE;
}

}  // namespace

WebKitWebContext* web_context(App& app) {
  static WebKitWebContext* ctx = nullptr;
  if (ctx) return ctx;
  // Persistent website data so the page's local storage survives restarts.
  const std::string& id = app.context().identifier;
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr));
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.get(), "base-cache-directory",
                                                      cache_dir.get(), nullptr));
  // Kept for the life of the process: every window of ours shares it.
  ctx = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, serve_request, new SchemeData{&app},
                                         +[](gpointer p) { delete static_cast<SchemeData*>(p); });
  return ctx;
}

void attach(App& app, Window& window, WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), "zolan-app", &app);
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  auto add_script = [ucm](const char* source) {
    UserScriptPtr script(webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm, script.get());
  };
  add_script(kShimScript);
  for (const std::string& script : app.component_scripts()) add_script(script.c_str());

  g_signal_connect(ucm, "script-message-with-reply-received::zolan", G_CALLBACK(on_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zolan", nullptr);
}

}  // namespace framework::bridge
