// The application object of our thin framework over GTK 3, WebKitGTK 4.1 and
// GIO: one GtkApplication (single instance, D-Bus name = the identifier), one
// UI thread, the window "main" with the embedded page, the command bridge,
// events, managed state and the async runtime.
//
// Thread rules: emit(), dispatch(), spawn() and exit() may be called from any
// thread; everything else only on the UI thread.
//
// The UI thread always gets its turn: work handed to it with dispatch() (and
// the emits of other threads, which travel the same way) runs in call order,
// at most kDispatchBatch tasks per main-loop iteration, below the priority of
// GTK, WebKit, D-Bus, timers and signal handlers. Whatever the producers post,
// those sources run in between, so command replies, tray clicks, D-Bus calls
// and SIGTERM are never starved. A producer that can outrun the UI thread
// paces itself at its source and bounds what it leaves waiting.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core.h"

namespace framework {

// The hand-off to the UI thread (see the thread rules above): tasks per
// main-loop iteration, and the priority they run at, below every source of
// GTK (redraw, resize), WebKit (its IPC and timers) and GLib (timeouts,
// D-Bus, signals), so that all of those run first whenever they are ready.
inline constexpr std::size_t kDispatchBatch = 32;
inline constexpr int kDispatchPriority = G_PRIORITY_DEFAULT_IDLE;

class App;
class Component;
class TrayIcon;
class Window;
struct Context;

// Anything that events can be emitted through: the App in the program, a
// recorder in tests. emit_json never waits for the UI thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` must be valid JSON text (it reaches the page as data).
  virtual Status emit_json(std::string_view event, std::string payload_json) = 0;
  Status emit(std::string_view event, const json& payload) { return emit_json(event, dump(payload)); }
  // Runs `fn` where the events are delivered, after everything emitted or
  // dispatched before it from the same thread. A sink without a thread of its
  // own runs it at once.
  virtual void dispatch(std::function<void()> fn) { fn(); }
};

// One reply to one command call. Resolve or reject exactly once, from any
// thread; the answer is carried to the page on the UI thread.
class Reply {
 public:
  using Sink = std::function<void(bool ok, json value)>;
  Reply() = default;
  explicit Reply(Sink sink);
  void resolve(json value) const;
  void reject(std::string error) const;
  void settle(const Status& status) const {
    if (status) resolve(nullptr); else reject(status.error());
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  json args = json::object();  // always an object
  Reply reply;
  // The page document that made the call (the bridge shim's mark of it);
  // callbacks it names live in that document only.
  std::string document;
};

// Program commands (names without "plugin:"). Returns false when the name is
// not one of ours; the framework then rejects with "Command <name> not found".
using CommandHandler = std::function<bool(App&, Invocation&)>;
using SetupHook = std::function<void(App&)>;

// Ready: the window exists, before setup. Exit: the loop has ended, before clean-up.
enum class RunEvent { Ready, Exit };
using RunEventHandler = std::function<void(App&, RunEvent)>;

using ListenerId = unsigned;

// Managed state is looked up by type; the key works for types that are only
// declared where they are looked up (the audio state, say).
template <class T>
const void* state_key() {
  static const char key = 0;
  return &key;
}

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& plugin(std::unique_ptr<Component> component);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    state_[state_key<T>()] = std::move(state);
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Builds the application from the context; a failure is a message.
  Result<std::unique_ptr<App>> build(std::shared_ptr<const Context> context);

 private:
  friend class App;
  std::vector<std::unique_ptr<Component>> components_;
  std::map<const void*, std::shared_ptr<void>> state_;
  SetupHook setup_;
  CommandHandler invoke_;
};

class App final : public EventSink {
 public:
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop; returns the exit code once the loop has ended and
  // the Exit run event has been handled. When the application cannot claim
  // its bus name, returns 1 without running and register_error() says why.
  int run(RunEventHandler on_run_event);
  const std::string& register_error() const { return register_error_; }

  // ---- any thread ----
  Status emit_json(std::string_view event, std::string payload_json) override;
  // Runs `fn` on the UI thread, in call order (FIFO), in a later main-loop
  // iteration (also when called on the UI thread; never inline).
  void dispatch(std::function<void()> fn) override;
  // Runs `fn` on the async runtime (a worker thread; never the UI thread).
  void spawn(std::function<void()> fn);
  // Ends the event loop; the process then exits with `code`.
  void exit(int code);

  // ---- UI thread ----
  const Context& context() const { return *context_; }
  GtkApplication* gtk_app() const { return gtk_app_.get(); }
  // The connection on which the application owns its bus name, or null
  // without a session bus.
  GDBusConnection* session_bus() const;
  Window* get_window(std::string_view label);
  // Whether the X11 window `x11_id` (decimal, as xdotool prints it) is one of the app's own.
  bool owns_x11_window(std::string_view x11_id);
  const std::vector<std::string>& args() const { return args_; }

  template <class T>
  std::shared_ptr<T> state() const {
    auto it = state_.find(state_key<T>());
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  T* component() const {
    for (auto& c : components_)
      if (auto* p = dynamic_cast<T*>(c.get())) return p;
    return nullptr;
  }

  // Tray icons (framework/tray.h), kept under their ids until the app ends.
  TrayIcon* tray_by_id(std::string_view id) const;
  TrayIcon* keep_tray_icon(std::unique_ptr<TrayIcon> icon);

  // Scripts of every component, injected into each page.
  std::vector<std::string> component_scripts() const;

  // Native listeners of events (the page's own emits and native emits alike).
  ListenerId listen(std::string event, std::function<void(const json& payload)> handler);
  void unlisten(ListenerId id);

  // Delivery from the bridge (UI thread): routes framework commands and
  // program commands; rejects what is neither.
  void invoke(Window& from, Invocation call);

  // The window's page was replaced by a new document (a reload, a
  // navigation): the old document's event listeners go with it.
  void document_replaced(Window& window);
  // The documents of `window` that hold event listeners, for diagnostics.
  std::vector<std::string> listening_documents(std::string_view window_label) const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class Builder;
  App();
  void ensure_setup();
  void deliver_event(const std::string& event, const std::string& payload_json);

  std::unique_ptr<Impl> impl_;
  std::shared_ptr<const Context> context_;
  GObjectPtr<GtkApplication> gtk_app_;
  std::vector<std::unique_ptr<Component>> components_;
  std::map<const void*, std::shared_ptr<void>> state_;
  SetupHook setup_;
  CommandHandler invoke_;
  std::vector<std::string> args_;
  std::string register_error_;
};

// "plugin:window|<name>" commands on `window` (UI thread).
void handle_window_command(App& app, Window& window, std::string_view name, Invocation& call);

// A framework component ("plugin:<name>|<command>"): opener, clipboard,
// deep links, global shortcuts, launch at login, single instance, store.
class Component {
 public:
  virtual ~Component() = default;
  virtual std::string_view name() const = 0;
  // Once the application is built, before the window exists (UI thread).
  virtual void on_startup(App&) {}
  // Scripts injected into every page of the webview (run under the CSP).
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // A framework command of this component that passed the capability check.
  // Returns false when the command is unknown to the component.
  virtual bool handle(App&, Window&, Invocation&) { return false; }
  // Every GApplication command line (first and later starts); UI thread.
  virtual void on_command_line(App&, const std::vector<std::string>& /*argv*/, bool /*remote*/,
                               const std::string& /*cwd*/) {}
  // URIs handed over through GApplication's open (org.freedesktop.Application.Open).
  virtual void on_open(App&, const std::vector<std::string>& /*uris*/) {}
  virtual void on_exit(App&) {}
};

}  // namespace framework
