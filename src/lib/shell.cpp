/*
 * Assembles the application, carries it from launch to exit, and turns start-up failures into a
 * message and an exit status. run() hands the chain from make_builder() to run_with(), which
 * checks for a display, generates the context on a separate thread, builds the App and stays in
 * its event loop. The App calls back into setup_app, on_second_instance and on_run_event, which
 * fetch what they need from its components and managed state. Login callbacks found at start are
 * both stored in PendingAuthDeepLinks and emitted; those from a second launch are only emitted.
 */
#include "lib/shell.h"

#include <pthread.h>

#include <cstdlib>
#include <optional>

#include "audio/audio.h"
#include "auth/auth.h"
#include "diagnostics/diagnostics.h"
#include "framework/components/autostart.h"
#include "framework/components/clipboard.h"
#include "framework/components/deep_link.h"
#include "framework/components/global_shortcut.h"
#include "framework/components/opener.h"
#include "framework/components/single_instance.h"
#include "framework/components/store.h"
#include "framework/context.h"
#include "framework/window.h"
#include "hotkey/hotkey.h"
#include "lib/commands.h"
#include "lib/deep_links.h"
#include "lib/records.h"
#include "text_inject/linux/text_inject.h"
#include "tray/tray.h"
#include "zolan_config.gen.h"

using framework::App;

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr unsigned kAuthStorageErrorDelayMs = 750;
constexpr unsigned kHideWindowDelayMs = 100;
constexpr const char* kUrlScheme = "talvoro";

// Delayed one-shot actions run as main-loop timers on the UI thread.
void after(unsigned ms, std::function<void()> fn) {
  // The closure moves to the heap because it must outlive this call. GLib frees it through the
  // destroy-notify once G_SOURCE_REMOVE ends the timer after its single run.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void notify_auth_storage_error(App& app, std::string message) {
  // The message is moved into the closure, since the caller's error is gone when the timer fires.
  // The App is held by reference and must still exist then.
  after(kAuthStorageErrorDelayMs, [&app, message = std::move(message)] {
    (void)app.emit("auth:storage-error",
                   to_json(AuthStorageErrorPayload{"Talvoro could not access the OS credential store: " + message}));
  });
}

void hide_window_on_startup(App& app) {
  after(kHideWindowDelayMs, [&app] {
    if (framework::Window* w = app.get_window("main")) (void)w->hide();
    framework::out("[Morvex] Window hidden on startup");
  });
}

}  // namespace

void setup_app(App& app) {
  diagnostics::log_session_start();
  framework::out("[Morvex] Setup starting...");

  auto* deep_link = app.component<framework::components::DeepLink>();
  bool registered = false;
  if (deep_link && deep_link->register_all(app)) {
    // A query that fails and one that answers false both leave `registered` false, as does a
    // missing component, so the log has one failure line for all of them.
    auto answer = deep_link->is_registered(app, kUrlScheme);
    registered = answer && *answer;
  }
  diagnostics::log(registered ? "[Morvex] Registered Linux desktop deep-link scheme"
                              : "[Morvex] Failed to register Linux desktop deep-link scheme");

  app.listen(framework::components::DeepLink::kNewUrlEvent,
             [&app](const framework::json& payload) { handle_opened_urls(app, payload); });

  auto pending = app.state<PendingAuthDeepLinks>();
  if (deep_link) {
    // Three outcomes: an error, which is printed and does not stop setup; success without any
    // links, which does nothing; and a list, reached by the double dereference below.
    auto start = deep_link->get_current();
    if (!start) {
      framework::err("[Morvex] Failed to read startup deep links: " + start.error());
    } else if (*start) {
      auto callbacks = deep_links::auth_callback_urls(**start);
      // Stored for a page that is not listening yet, emitted for one that is. push() takes its own
      // copy, so it has to come before the move into the emit.
      pending->push(callbacks);
      emit_auth_deep_links(app, std::move(callbacks));
    }
  }

  // A credential store that cannot be read does not stop the start: setup goes on without a user
  // and the page is told later by the timer. A successful load without a user is an ordinary
  // state.
  if (auto state = auth::load_auth_state(app); !state) {
    framework::out("[Morvex] Failed to load auth state: " + state.error());
    notify_auth_storage_error(app, state.error());
  } else if (state->user) {
    framework::out("[Morvex] User logged in: Some(" + diagnostics::debug_string(state->user->email) + ")");
  } else {
    framework::out("[Morvex] No user logged in");
  }

  framework::out(std::string("[TextInject] Linux display=") + (text_inject::linux::is_wayland() ? "wayland" : "x11") +
                 " output=capability-gated-paste");

  hotkey::linux::init_hotkey(app);

  if (auto tray = tray::setup_tray(app); !tray) framework::err("[Morvex] Failed to setup tray: " + tray.error());

  if (app.get_window("main")) hide_window_on_startup(app);

  std::vector<std::string> args = framework::process_args();
  framework::out("[Morvex] Startup received " + std::to_string(args.size()) + " argument(s)");
  auto callbacks = deep_links::auth_callback_urls(args);
  pending->push(callbacks);
  emit_auth_deep_links(app, std::move(callbacks));

  framework::out("[Morvex] Setup complete. Press your hotkey to start dictation.");
}

void on_second_instance(App& app, const std::vector<std::string>& argv, const std::string& /*cwd*/) {
  framework::out("[Morvex] Single instance callback received " + std::to_string(argv.size()) + " argument(s)");
  emit_auth_deep_links(app, argv);
}

void on_run_event(App& app, framework::RunEvent event) {
  if (event != framework::RunEvent::Exit) return;
  // First, and with a bound: capture must not outlive the application its
  // events go to, and a device that never answers must not hold the exit.
  audio::shut_down(*app.state<audio::AudioState>());
  text_inject::linux::shutdown_automatic_paste();
}

namespace {

// The context is built on a thread of its own with an 8 MiB stack.
std::shared_ptr<const framework::Context> build_context_on_big_stack() {
  // The job lives on this stack frame, which works because the thread is joined before the
  // function reads it or returns.
  struct Job {
    std::shared_ptr<const framework::Context> context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // An exception leaving a thread's start function would terminate the process without the
        // message below, so it is reduced to a flag.
        try {
          j->context = framework::generate_context();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    framework::err("unable to create thread with 8MiB stack");
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    framework::err("the generated Morvex `Context` panicked during creation");
    std::exit(101);
  }
  return job.context;
}

// GTK would end the process with a bare "cannot open display:"; started from
// a console or a service, the user should learn what the program needs.
void require_graphical_session() {
  // A variable that is set but empty counts as unset.
  auto set = [](const char* name) {
    const char* v = g_getenv(name);
    return v && *v;
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return;
  framework::err(std::string(zolan::config::kProductName) +
                 " is a desktop program and needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.");
  std::exit(1);
}

}  // namespace

framework::Builder make_builder() {
  namespace c = framework::components;
  framework::Builder builder;
  // The two managed objects have to be in the chain: setup_app uses PendingAuthDeepLinks and
  // on_run_event dereferences the audio state without checking for them.
  builder.plugin(std::make_unique<c::Opener>())
      .plugin(std::make_unique<c::Store>())
      .plugin(std::make_unique<c::Clipboard>())
      .plugin(std::make_unique<c::DeepLink>())
      .plugin(std::make_unique<c::GlobalShortcut>())
      .plugin(std::make_unique<c::Autostart>(std::vector<std::string>{"--minimized"}))
      .manage(std::make_shared<PendingAuthDeepLinks>())
      .plugin(std::make_unique<c::SingleInstance>(on_second_instance))
      .manage(audio::make_audio_state())
      .setup(setup_app)
      .invoke_handler(dispatch_command);
  return builder;
}

[[noreturn]] void run_with(framework::Builder builder) {
  // Checked before anything is built, so a start without a display ends with status 1 and a
  // readable reason.
  require_graphical_session();
  auto built = builder.build(build_context_on_big_stack());
  if (!built) {
    framework::err("error while building morvex application: " + built.error());
    std::abort();
  }
  std::unique_ptr<App> app = std::move(*built);
  int code = app->run(on_run_event);
  if (const std::string& why = app->register_error(); !why.empty()) {
    framework::err(why);
    diagnostics::log(why);
  }
  // std::exit does not unwind this frame, so the App is destroyed by hand, after its registration
  // error has been read.
  app.reset();
  std::exit(code);
}

[[noreturn]] void run() { run_with(make_builder()); }
