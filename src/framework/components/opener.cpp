/*
 * Opens URLs in the desktop's default application, on request from the page. The injected script
 * turns link clicks into open_url commands, and the native side checks each URL against the scope
 * before launching, whether it came from a click or a direct call. The reply is sent only once GIO
 * reports the outcome.
 */
#include "framework/components/opener.h"

#include "framework/acl.h"
#include "framework/args.h"

namespace framework::components {

const char* const Opener::kLinkScript = R"JS((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.target instanceof Element ? e.target : null;
    const a = start ? start.closest('a[href]') : null;
    if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    const ipc = window.__ZOLAN_IPC__;
    if (ipc) ipc.invoke('plugin:opener|open_url', JSON.stringify({ url: url.href })).catch(() => {});
  });
})();)JS";

namespace {

void open_url(Invocation& call) {
  ArgReader args(call.args, "open_url");
  auto url = args.string("url");
  if (!url) return call.reply.reject(url.error());
  auto with = args.optional_string("with");
  if (!with) return call.reply.reject(with.error());
  // The scope names no opener program, so a request for one is never
  // admitted; the refusal reads the same as for a URL outside the scope.
  if (!acl::url_allowed(*url, with->has_value())) return call.reply.reject("Not allowed to open url " + *url);

  // The launch finishes after this function has returned, so the callback needs its own heap copy
  // of the reply. It takes ownership through unique_ptr, which frees the copy on success and
  // failure alike.
  auto* pending = new Reply(call.reply);
  g_app_info_launch_default_for_uri_async(
      url->c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
        GErrorOut err;
        if (g_app_info_launch_default_for_uri_finish(result, err.out())) reply->resolve(nullptr);
        else reply->reject("Failed to open url: " + err.message());
      },
      pending);
}

}  // namespace

bool Opener::handle(App&, Window&, Invocation& call) {
  if (call.command != "plugin:opener|open_url") return false;
  open_url(call);
  return true;
}

}  // namespace framework::components
