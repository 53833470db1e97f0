#include "framework/app.h"

#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/acl.h"
#include "framework/bridge.h"
#include "framework/context.h"
#include "framework/tray.h"
#include "framework/window.h"

namespace framework {

// ---------------------------------------------------------------- Reply

struct Reply::State {
  Sink sink;
  std::atomic<bool> settled{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::resolve(json value) const {
  if (!state_ || state_->settled.exchange(true)) return;
  state_->sink(true, std::move(value));
}

void Reply::reject(std::string error) const {
  if (!state_ || state_->settled.exchange(true)) return;
  state_->sink(false, json(std::move(error)));
}

// ---------------------------------------------------------------- App::Impl

struct PageListener {
  ListenerId id;
  std::string event;
  std::string window;
  std::string document;  // the callback's document: ids restart in every document
  uint32_t callback;
};
struct NativeListener {
  ListenerId id;
  std::string event;
  std::function<void(const json&)> handler;
};

struct App::Impl {
  // UI queue, in FIFO order: one idle source runs a bounded batch of it per
  // main-loop iteration and stays attached while anything is left. Work
  // still queued when the application ends is dropped with it.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  SourcePtr drain_source;  // attached while the queue is not empty
  static gboolean drain(gpointer data);

  std::vector<SourcePtr> signal_sources;  // SIGINT, SIGTERM, SIGHUP

  GThreadPool* pool = nullptr;

  std::unique_ptr<Window> main_window;
  std::vector<std::unique_ptr<TrayIcon>> trays;
  std::vector<PageListener> page_listeners;
  std::vector<NativeListener> native_listeners;
  ListenerId next_listener = 1;

  bool setup_done = false;
  bool exiting = false;
  int exit_code = 0;
};

App::App() : impl_(std::make_unique<Impl>()) {}

App::~App() {
  if (impl_->pool) g_thread_pool_free(impl_->pool, FALSE, TRUE);
  impl_->trays.clear();
  impl_->main_window.reset();
  gtk_app_.reset();
}

void App::dispatch(std::function<void()> fn) {
  std::lock_guard lock(impl_->queue_mutex);
  impl_->queue.push_back(std::move(fn));
  if (impl_->drain_source) return;
  // An idle source of our own rather than g_main_context_invoke: invoke runs
  // the callback inline, in a loop until it gives up, when the caller owns
  // the context, which would turn a bounded batch back into a full drain.
  impl_->drain_source.reset(g_idle_source_new());
  GSource* source = impl_->drain_source.get();
  g_source_set_priority(source, kDispatchPriority);
  g_source_set_callback(source, &Impl::drain, impl_.get(), nullptr);
  g_source_set_static_name(source, "framework::App::dispatch");
  g_source_attach(source, nullptr);
}

gboolean App::Impl::drain(gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  for (std::size_t done = 0;; ++done) {
    std::function<void()> task;
    {
      std::lock_guard lock(impl->queue_mutex);
      if (impl->queue.empty()) {
        impl->drain_source.reset();
        return G_SOURCE_REMOVE;
      }
      // The rest waits for the next iteration, after whatever else is ready.
      if (done == kDispatchBatch) return G_SOURCE_CONTINUE;
      task = std::move(impl->queue.front());
      impl->queue.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      err(std::string("[Morvex] UI task failed: ") + e.what());
    }
  }
}

void App::spawn(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  GErrorOut err;
  if (!g_thread_pool_push(impl_->pool, task, err.out())) {
    // The pool creates threads on demand; if even that fails run on a thread of its own.
    std::thread([task] {
      (*task)();
      delete task;
    }).detach();
  }
}

void App::exit(int code) {
  dispatch([this, code] {
    if (impl_->exiting) return;
    impl_->exiting = true;
    impl_->exit_code = code;
    if (impl_->setup_done) g_application_release(G_APPLICATION(gtk_app_.get()));
    g_application_quit(G_APPLICATION(gtk_app_.get()));
  });
}

GDBusConnection* App::session_bus() const {
  return g_application_get_dbus_connection(G_APPLICATION(gtk_app_.get()));
}

Window* App::get_window(std::string_view label) {
  if (impl_->main_window && impl_->main_window->label() == label) return impl_->main_window.get();
  return nullptr;
}

bool App::owns_x11_window(std::string_view x11_id) {
  const Window* w = impl_->main_window.get();
  return w && w->x11_id() == x11_id;
}

TrayIcon* App::tray_by_id(std::string_view id) const {
  for (const auto& t : impl_->trays)
    if (t->id() == id) return t.get();
  return nullptr;
}

TrayIcon* App::keep_tray_icon(std::unique_ptr<TrayIcon> icon) {
  impl_->trays.push_back(std::move(icon));
  return impl_->trays.back().get();
}

std::vector<std::string> App::component_scripts() const {
  std::vector<std::string> out;
  for (auto& c : components_)
    for (auto& script : c->page_scripts()) out.push_back(script);
  return out;
}

ListenerId App::listen(std::string event, std::function<void(const json&)> handler) {
  ListenerId id = impl_->next_listener++;
  impl_->native_listeners.push_back({id, std::move(event), std::move(handler)});
  return id;
}

void App::unlisten(ListenerId id) {
  std::erase_if(impl_->native_listeners, [id](const NativeListener& l) { return l.id == id; });
}

Status App::emit_json(std::string_view event, std::string payload_json) {
  std::string name(event);
  if (on_ui_thread()) {
    deliver_event(name, payload_json);
  } else {
    dispatch([this, name = std::move(name), payload = std::move(payload_json)] { deliver_event(name, payload); });
  }
  return {};
}

void App::deliver_event(const std::string& event, const std::string& payload_json) {
  // Native listeners first: they may hold state the page is about to ask for.
  bool parsed = false;
  json payload;
  for (std::size_t i = 0; i < impl_->native_listeners.size(); ++i) {
    auto& l = impl_->native_listeners[i];
    if (l.event != event) continue;
    if (!parsed) {
      payload = json::parse(payload_json, nullptr, false);
      parsed = true;
    }
    auto handler = l.handler;  // a handler may unlisten itself
    try {
      handler(payload);
    } catch (const std::exception& e) {
      err(std::string("[Morvex] event handler failed: ") + e.what());
    }
  }
  const std::string quoted = dump(json(event));
  // run_callback only queues a script call, so the list cannot change under us:
  // no copy on this path ("audio-data" comes fifty times a second).
  for (const auto& l : impl_->page_listeners) {
    if (l.event != event) continue;
    Window* w = get_window(l.window);
    if (!w) continue;
    std::string message;
    message.reserve(payload_json.size() + event.size() + 40);
    message += "{\"event\":";
    message += quoted;
    message += ",\"id\":";
    message += std::to_string(l.id);
    message += ",\"payload\":";
    message += payload_json;
    message += '}';
    w->run_callback(l.document, l.callback, message);
  }
}

void App::document_replaced(Window& window) {
  std::erase_if(impl_->page_listeners, [&](const PageListener& l) { return l.window == window.label(); });
}

std::vector<std::string> App::listening_documents(std::string_view window_label) const {
  std::vector<std::string> out;
  for (const auto& l : impl_->page_listeners)
    if (l.window == window_label && std::find(out.begin(), out.end(), l.document) == out.end()) out.push_back(l.document);
  return out;
}

// ---------------------------------------------------------------- commands from the page

namespace {

// Event names the framework accepts: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

}  // namespace

void App::invoke(Window& from, Invocation call) {
  const std::string& cmd = call.command;
  // A call still in flight from a page that has since been replaced: its
  // document, and every callback it could name, are gone.
  if (!from.admits_document(call.document)) {
    call.reply.reject("Command " + cmd + " came from a page that was replaced");
    return;
  }
  if (cmd.starts_with("plugin:")) {
    if (!acl::command_allowed(cmd, from.label(), from.on_app_origin())) {
      call.reply.reject("Command " + cmd + " not allowed by ACL");
      return;
    }
    const auto bar = cmd.find('|');
    const std::string component = bar == std::string::npos ? "" : cmd.substr(7, bar - 7);
    const std::string name = bar == std::string::npos ? "" : cmd.substr(bar + 1);
    try {
      if (component == "event") {
        const json& a = call.args;
        auto event = a.value("event", json()).is_string() ? a["event"].get<std::string>() : std::string();
        if (!valid_event_name(event)) {
          call.reply.reject("invalid args `event` for command `" + name +
                            "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
          return;
        }
        if (name == "listen") {
          if (!a.contains("handler") || !a["handler"].is_number_unsigned()) {
            call.reply.reject("command listen missing required key handler");
            return;
          }
          ListenerId id = impl_->next_listener++;
          impl_->page_listeners.push_back({id, event, from.label(), call.document, a["handler"].get<uint32_t>()});
          call.reply.resolve(id);
        } else if (name == "unlisten") {
          if (!a.contains("eventId") || !a["eventId"].is_number_unsigned()) {
            call.reply.reject("command unlisten missing required key eventId");
            return;
          }
          ListenerId id = a["eventId"].get<ListenerId>();
          std::erase_if(impl_->page_listeners, [&](const PageListener& l) { return l.id == id; });
          call.reply.resolve(nullptr);
        } else if (name == "emit") {
          json payload = a.contains("payload") ? a["payload"] : json();
          deliver_event(event, dump(payload));
          call.reply.resolve(nullptr);
        } else {
          call.reply.reject("Command " + cmd + " not found");
        }
        return;
      }
      if (component == "window") {
        Window* target = &from;
        if (call.args.contains("label") && call.args["label"].is_string())
          target = get_window(call.args["label"].get<std::string>());
        if (!target) {
          call.reply.reject("window not found");
          return;
        }
        handle_window_command(*this, *target, name, call);
        return;
      }
      for (auto& c : components_) {
        if (c->name() == component && c->handle(*this, from, call)) return;
      }
      call.reply.reject("Command " + cmd + " not found");
    } catch (const std::exception& e) {
      call.reply.reject(e.what());
    }
    return;
  }
  // Program commands answer only the embedded page.
  if (!from.on_app_origin()) {
    call.reply.reject("Command " + cmd + " not allowed by ACL");
    return;
  }
  try {
    if (!invoke_ || !invoke_(*this, call)) call.reply.reject("Command " + cmd + " not found");
  } catch (const std::exception& e) {
    call.reply.reject(e.what());
  }
}

// ---------------------------------------------------------------- Builder

Builder::Builder() = default;
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Component> component) {
  components_.push_back(std::move(component));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

namespace {

// Why the application could not claim its bus name. GLib's own text names
// the D-Bus call that failed ("Object does not exist at path ..."), not the
// cause the user can act on: another program holding the name.
std::string register_failure(const std::string& bus_name, const GErrorOut& error) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  VariantPtr reply(bus ? g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "NameHasOwner",
                                                     g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(b)"),
                                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)
                       : nullptr);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  if (owned) return "[Morvex] Cannot start: another process holds the session bus name " + bus_name;
  return "[Morvex] Cannot start: failed to register on the session bus: " + error.message();
}

// GApplication's own local handling parses the arguments before anyone sees
// them: it takes "--gapplication-service" and friends as its options and drops
// a "--". The program's arguments are its own (a login callback after "--" must
// arrive as given), so this subclass skips that step: g_application_run then
// hands the untouched vector to the primary instance's "command-line", local
// or remote.
namespace gapplication_compat {

GType whole_argv_application_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_APPLICATION, "ZolanWholeArgvApplication", sizeof(GtkApplicationClass),
      +[](gpointer klass, gpointer) {
        G_APPLICATION_CLASS(klass)->local_command_line = +[](GApplication*, gchar***, int*) -> gboolean {
          return FALSE;
        };
      },
      sizeof(GtkApplication), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace gapplication_compat

std::vector<std::string> command_line_args(GApplicationCommandLine* cl) {
  int argc = 0;
  StrvPtr argv(g_application_command_line_get_arguments(cl, &argc));
  return std::vector<std::string>(argv.get(), argv.get() + argc);
}

}  // namespace

Result<std::unique_ptr<App>> Builder::build(std::shared_ptr<const Context> context) {
  if (!context) return fail("no application context");
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  app->components_ = std::move(components_);
  app->state_ = std::move(state_);
  app->setup_ = std::move(setup_);
  app->invoke_ = std::move(invoke_);

  GErrorOut pool_error;
  app->impl_->pool = g_thread_pool_new(
      +[](gpointer task, gpointer) {
        auto* fn = static_cast<std::function<void()>*>(task);
        try {
          (*fn)();
        } catch (const std::exception& e) {
          framework::err(std::string("[Morvex] async task failed: ") + e.what());
        }
        delete fn;
      },
      nullptr, -1, FALSE, pool_error.out());
  if (!app->impl_->pool) return fail("async runtime: " + pool_error.message());

  if (!g_application_id_is_valid(app->context_->identifier.c_str()))
    return fail("invalid application identifier: " + app->context_->identifier);
  app->gtk_app_ = adopt(GTK_APPLICATION(g_object_new(
      gapplication_compat::whole_argv_application_type(), "application-id", app->context_->identifier.c_str(), "flags",
      GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN), nullptr)));
  if (!app->gtk_app_) return fail("could not create the GtkApplication");
  return app;
}

// ---------------------------------------------------------------- run

void App::ensure_setup() {
  if (impl_->setup_done) return;
  impl_->setup_done = true;
  // Keep running with the window hidden; released by exit().
  g_application_hold(G_APPLICATION(gtk_app_.get()));
  // The page starts loading before setup: once launched, the web process
  // boots for a hundred milliseconds or more without the UI thread, so setup
  // runs in that time instead of ahead of it (and the page, which registers
  // the shortcut, is ready sooner). The page reaches the native side only
  // through this main loop, so it never meets a setup that has not finished.
  if (impl_->main_window) impl_->main_window->load("index.html");
  if (setup_) setup_(*this);
}


int App::run(RunEventHandler on_run_event) {
  // A write to a closed pipe (a child's stdin, a portal transfer) must fail, not kill us.
  std::signal(SIGPIPE, SIG_IGN);

  struct RunData {
    App* app;
    RunEventHandler handler;
  } data{this, std::move(on_run_event)};
  // The handlers below are handed `data`, which lives as long as this call.
  struct DisconnectOnReturn {
    GtkApplication* app;
    RunData* data;
    ~DisconnectOnReturn() { g_signal_handlers_disconnect_by_data(app, data); }
  } disconnect{gtk_app_.get(), &data};

  g_signal_connect(gtk_app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer d) {
                     auto* rd = static_cast<RunData*>(d);
                     App* app = rd->app;
                     for (auto& c : app->components_) c->on_startup(*app);
                     const auto& opts = app->context_->main_window;
                     app->impl_->main_window = std::make_unique<Window>(*app, opts);
                     if (rd->handler) rd->handler(*app, RunEvent::Ready);
                   }),
                   &data);

  g_signal_connect(gtk_app_.get(), "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer d) -> int {
                     auto* rd = static_cast<RunData*>(d);
                     App* app = rd->app;
                     const bool remote = g_application_command_line_get_is_remote(cl);
                     auto argv = command_line_args(cl);
                     const char* cwd = g_application_command_line_get_cwd(cl);
                     if (!remote) app->args_ = argv;
                     for (auto& c : app->components_) c->on_command_line(*app, argv, remote, cwd ? cwd : "");
                     if (!remote) app->ensure_setup();
                     return 0;
                   }),
                   &data);

  g_signal_connect(gtk_app_.get(), "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, int n, const char*, gpointer d) {
                     auto* rd = static_cast<RunData*>(d);
                     App* app = rd->app;
                     app->ensure_setup();
                     std::vector<std::string> uris;
                     for (int i = 0; i < n; ++i) {
                       GCharPtr uri(g_file_get_uri(files[i]));
                       if (uri) uris.emplace_back(uri.get());
                     }
                     for (auto& c : app->components_) c->on_open(*app, uris);
                   }),
                   &data);

  g_signal_connect(gtk_app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer d) {
                     static_cast<RunData*>(d)->app->ensure_setup();
                   }),
                   &data);

  // The session ending (or a terminal's Ctrl+C) asks for a clean exit. The
  // sources stay until the application goes, so a second signal during the
  // exit's own clean-up is taken as the same request rather than ending the
  // process on the spot.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SourcePtr source(g_unix_signal_source_new(sig));
    g_source_set_callback(
        source.get(),
        +[](gpointer d) -> gboolean {
          static_cast<App*>(d)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(source.get(), nullptr);
    impl_->signal_sources.push_back(std::move(source));
  }

  // Claimed before running so that a failure can be told plainly; running
  // then finds the application registered already.
  if (GErrorOut error; !g_application_register(G_APPLICATION(gtk_app_.get()), nullptr, error.out())) {
    register_error_ = register_failure(context_->identifier, error);
    return 1;
  }

  // GApplication wants a mutable argv; it only reads it.
  std::vector<std::string> owned = process_args();
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(gtk_app_.get()), int(argv.size() - 1), argv.data());

  if (impl_->setup_done) {
    if (data.handler) data.handler(*this, RunEvent::Exit);
    for (auto& c : components_) c->on_exit(*this);
    return impl_->exit_code;
  }
  return status;
}

}  // namespace framework
