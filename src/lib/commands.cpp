#include "lib/commands.h"

#include <array>
#include <functional>
#include <optional>

#include "audio/audio.h"
#include "auth/auth.h"
#include "diagnostics/diagnostics.h"
#include "framework/args.h"
#include "framework/components/autostart.h"
#include "framework/window.h"
#include "hotkey/hotkey.h"
#include "lib/deep_links.h"
#include "lib/records.h"
#include "text_inject/linux/text_inject.h"
#include "tray/tray.h"

using framework::App;
using framework::Invocation;
using framework::json;
using framework::Result;
using framework::Status;

namespace {

// ---------------------------------------------------------------- argument extraction

// The bridge's argument reader plus the records it reads with their own parser
// (the account's User and Style lists).
class Args : public framework::ArgReader {
 public:
  explicit Args(const Invocation& call) : ArgReader(call.args, call.command) {}

  // Reads a required argument that has a parser of its own. An absent key and a value the parser
  // refuses give different errors, both built from the key; the second also carries the parser's
  // text.
  template <class T>
  Result<T> record(const char* key, Result<T> (*parse)(const json&)) const {
    const json* v = find(key);
    if (!v) return missing(key);
    auto r = parse(*v);
    if (!r) return invalid(key, r.error());
    return r;
  }
};

// Unwraps a Result inside a body, returning its error from the body.
#define TRY(var, expr)          \
  auto var##_r = (expr);        \
  if (!var##_r) return framework::fail(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

// Characters of a UTF-8 text; unlike g_utf8_strlen it does not stop at a U+0000.
std::size_t count_characters(const std::string& text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 for them and they are
  // skipped; other bytes start a character. The bytes C3 A9 21 ("é!") count as 2.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Success becomes JSON null, the reply of commands that have nothing to return; failure keeps its
// error text.
Result<json> done(const Status& s) {
  if (!s) return framework::fail(s.error());
  return json();
}

// ---------------------------------------------------------------- the shell's own bodies

// Each window step is a request to the window layer; the first failure ends the command.
Status window_steps(App& app, std::initializer_list<std::function<Status(framework::Window&)>> steps) {
  framework::Window* w = app.get_window("main");
  // No main window counts as success: the steps are skipped and the command still answers null.
  if (!w) return {};
  for (const auto& step : steps)
    if (auto s = step(*w); !s) return s;
  return {};
}

// Resizes, centres, shows and focuses the main window in that order, then emits the event for the
// page. A failing step returns at once, so the event is not sent and the steps already made stay
// in effect. Without a main window the event still goes out and the command succeeds.
Result<json> show_dialog(App& app, const char* what, double width, double height, const char* event) {
  framework::out(std::string("[Morvex] show_") + what + "_dialog command called");
  if (framework::Window* w = app.get_window("main")) {
    if (auto s = w->set_size(width, height); !s) return framework::fail(s.error());
    if (auto s = w->center(); !s) return framework::fail(s.error());
    if (auto s = w->show(); !s) return framework::fail(s.error());
    if (auto s = w->set_focus(); !s) return framework::fail(s.error());
    std::string title(what);
    // Only the log line needs the capital, "login" to "Login"; the callers pass non-empty
    // literals.
    title[0] = char(g_ascii_toupper(title[0]));
    framework::out("[Morvex] " + title + " dialog window shown and focused");
  }
  (void)app.emit(event, nullptr);
  return json();
}

framework::components::Autostart* autostart(App& app) { return app.component<framework::components::Autostart>(); }

// Runs f on the autostart component and puts prefix before either kind of failure, so a missing
// component reads "Failed to enable autostart: launch at login is not set up". A success passes
// through unchanged.
Result<json> autostart_call(App& app, const char* prefix, const std::function<Result<json>(framework::components::Autostart&)>& f) {
  auto* a = autostart(app);
  if (!a) return framework::fail(std::string(prefix) + "launch at login is not set up");
  auto r = f(*a);
  if (!r) return framework::fail(prefix + r.error());
  return r;
}

// ---------------------------------------------------------------- the table

// UI: on the UI thread, at once. Async: on the async runtime. Audio: on the
// audio lane, one at a time in the order called, because every ALSA call may
// wait for good (audio/audio.h).
enum class Runs { UI, Async, Audio };
using Body = std::function<Result<json>(App&, const Args&)>;

struct Row {
  std::string_view name;
  Runs runs;
  bool tray_rebuild;  // after a successful body, rebuild the tray menu; its error is the reply
  Body body;
  audio::LaneRole lane_role = audio::LaneRole::Other;  // how an Audio row meets a stop
};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {"start_audio_capture", Runs::Audio, false,
       [](App& app, const Args&) -> Result<json> {
         diagnostics::log("[Morvex] start_audio_capture command invoked");
         auto r = audio::start_listening(app, *app.state<audio::AudioState>());
         if (!r) {
           diagnostics::log("[Morvex] start_audio_capture failed: " + r.error());
           return framework::fail(r.error());
         }
         diagnostics::log("[Morvex] start_audio_capture succeeded with device " + *r);
         return json(*r);
       },
       audio::LaneRole::Start},
      {"stop_audio_capture", Runs::Audio, false,
       [](App& app, const Args&) -> Result<json> {
         diagnostics::log("[Morvex] stop_audio_capture command invoked");
         audio::stop_listening(*app.state<audio::AudioState>());
         return json();
       },
       audio::LaneRole::Stop},
      {"diagnostic_log_cmd", Runs::UI, false,
       [](App&, const Args& a) -> Result<json> {
         TRY(message, a.string("message"));
         diagnostics::log_frontend(message);
         return json();
       }},
      {"inject_text_cmd", Runs::Async, false,
       [](App&, const Args& a) -> Result<json> {
         TRY(text, a.string("text"));
         TRY(method, a.string("method"));
         TRY(restore, a.optional_bool("restoreFocus"));
         const std::string restore_debug = restore ? (*restore ? "Some(true)" : "Some(false)") : "None";
         framework::out("[Morvex] inject_text_cmd called with text length: " + std::to_string(text.size()) +
                        ", method: " + method + ", restore_focus: " + restore_debug);
         diagnostics::log("[Morvex] inject_text_cmd invoked length=" +
                          std::to_string(count_characters(text)) + " method=" + method +
                          " restore_focus=" + restore_debug);
         auto s = text_inject::linux::inject_text_with_focus(text, method, restore.value_or(true));
         if (!s) {
           framework::out("[Morvex] inject_text_cmd failed: " + s.error());
           diagnostics::log("[Morvex] inject_text_cmd failed=" + s.error());
           return framework::fail(s.error());
         }
         diagnostics::log("[Morvex] inject_text_cmd paste event completed; external insertion unverified");
         return json();
       }},
      {"prepare_linux_automatic_paste_cmd", Runs::Async, false,
       [](App&, const Args&) -> Result<json> {
         auto r = text_inject::linux::prepare_automatic_paste();
         if (r) return to_json(AutomaticPastePreparation{true, *r, std::nullopt});
         return to_json(AutomaticPastePreparation{false, "unavailable", r.error()});
       }},
      {"register_gnome_hotkey_cmd", Runs::Async, false,
       [](App& app, const Args& a) -> Result<json> {
         TRY(accelerator, a.string("accelerator"));
         return done(hotkey::linux::register_shortcut(app, accelerator));
       }},
      {"is_gnome_hotkey_registered_cmd", Runs::UI, false,
       [](App&, const Args& a) -> Result<json> {
         TRY(accelerator, a.string("accelerator"));
         auto r = hotkey::gnome_dbus::is_shortcut_registered(accelerator);
         if (!r) return framework::fail(r.error());
         return json(*r);
       }},
      {"unregister_gnome_hotkey_cmd", Runs::UI, false,
       [](App&, const Args& a) -> Result<json> {
         TRY(accelerator, a.string("accelerator"));
         return done(hotkey::gnome_dbus::remove_gsettings_shortcut(accelerator));
       }},
      {"get_hotkey_backend_cmd", Runs::UI, false,
       [](App&, const Args&) -> Result<json> {
         return json(hotkey::gnome_dbus::is_gnome_wayland() ? "gnome-wayland" : "plugin");
       }},
      {"get_cursor_position_cmd", Runs::UI, false,
       [](App&, const Args&) -> Result<json> {
         auto p = text_inject::linux::save_cursor_position();
         if (!p) return json();
         return json::array({p->first, p->second});
       }},
      {"get_cursor_coordinate_space_cmd", Runs::UI, false,
       [](App&, const Args&) -> Result<json> { return json("physical"); }},
      // No global mouse hook exists; "global-mouse-click" is never emitted.
      {"start_mouse_hook_cmd", Runs::UI, false, [](App&, const Args&) -> Result<json> { return json(); }},
      {"stop_mouse_hook_cmd", Runs::UI, false, [](App&, const Args&) -> Result<json> { return json(); }},
      {"get_auth_state_cmd", Runs::UI, false,
       [](App&, const Args&) -> Result<json> { return auth::to_json(auth::get_auth_state()); }},
      {"save_tokens_cmd", Runs::UI, true,
       [](App& app, const Args& a) -> Result<json> {
         TRY(access, a.string("accessToken"));
         TRY(refresh, a.string("refreshToken"));
         return done(auth::save_tokens(app, access, refresh));
       }},
      {"save_user_cmd", Runs::UI, true,
       [](App& app, const Args& a) -> Result<json> {
         TRY(user, a.record("user", auth::user_from_json));
         return done(auth::save_user(app, user));
       }},
      {"logout_cmd", Runs::UI, true, [](App& app, const Args&) -> Result<json> { return done(auth::clear_auth(app)); }},
      {"is_logged_in_cmd", Runs::UI, false, [](App&, const Args&) -> Result<json> { return json(auth::is_logged_in()); }},
      {"get_styles_cmd", Runs::UI, false,
       [](App&, const Args&) -> Result<json> {
         json list = json::array();
         for (const auto& s : auth::get_styles()) list.push_back(auth::to_json(s));
         return list;
       }},
      {"set_styles_cmd", Runs::UI, true,
       [](App&, const Args& a) -> Result<json> {
         TRY(styles, a.record("styles", auth::styles_from_json));
         auth::set_styles(std::move(styles));
         return json();
       }},
      {"get_selected_style_cmd", Runs::UI, false,
       [](App&, const Args&) -> Result<json> {
         auto s = auth::get_selected_style();
         return s ? auth::to_json(*s) : json();
       }},
      {"set_selected_style_cmd", Runs::UI, true,
       [](App&, const Args& a) -> Result<json> {
         TRY(id, a.optional_string("styleId"));
         auth::set_selected_style(std::move(id));
         return json();
       }},
      {"list_audio_devices_cmd", Runs::Audio, false,
       [](App&, const Args&) -> Result<json> {
         json list = json::array();
         for (const auto& d : audio::list_input_devices()) list.push_back(audio::to_json(d));
         return list;
       }},
      {"set_audio_device_cmd", Runs::Audio, false,
       [](App&, const Args& a) -> Result<json> {
         TRY(name, a.string("deviceName"));
         return done(audio::set_input_device(name));
       }},
      {"clear_audio_device_cmd", Runs::Audio, false,
       [](App&, const Args&) -> Result<json> {
         audio::clear_input_device();
         return json();
       }},
      {"get_injection_capabilities_cmd", Runs::UI, false,
       [](App&, const Args&) -> Result<json> {
         // Asked anew on every call: the session type and xdotool can change under us.
         return text_inject::linux::to_json(text_inject::linux::injection_capabilities());
       }},
      {"save_focused_window_cmd", Runs::UI, false,
       [](App& app, const Args&) -> Result<json> {
         text_inject::linux::save_focused_window([&app](const std::string& id) { return app.owns_x11_window(id); });
         return json();
       }},
      {"enable_autostart_cmd", Runs::UI, false,
       [](App& app, const Args&) -> Result<json> {
         return autostart_call(app, "Failed to enable autostart: ", [&](auto& a) { return done(a.enable(app)); });
       }},
      {"disable_autostart_cmd", Runs::UI, false,
       [](App& app, const Args&) -> Result<json> {
         return autostart_call(app, "Failed to disable autostart: ", [&](auto& a) { return done(a.disable(app)); });
       }},
      {"is_autostart_enabled_cmd", Runs::UI, false,
       [](App& app, const Args&) -> Result<json> {
         return autostart_call(app, "Failed to check autostart status: ", [&](auto& a) -> Result<json> {
           auto r = a.is_enabled(app);
           if (!r) return framework::fail(r.error());
           return json(*r);
         });
       }},
      {"drain_pending_deep_links", Runs::UI, false,
       [](App& app, const Args&) -> Result<json> {
         auto urls = app.state<PendingAuthDeepLinks>()->drain();
         if (!urls.empty()) framework::out("[Morvex] Drained " + std::to_string(urls.size()) + " pending auth deep-link URLs");
         json list = json::array();
         for (auto& u : urls) list.push_back(std::move(u));
         return list;
       }},
      {"show_overlay", Runs::UI, false,
       [](App& app, const Args&) -> Result<json> {
         return done(window_steps(app, {[](auto& w) { return w.show(); }, [](auto& w) { return w.set_focus(); }}));
       }},
      {"hide_overlay", Runs::UI, false,
       [](App& app, const Args&) -> Result<json> { return done(window_steps(app, {[](auto& w) { return w.hide(); }})); }},
      {"show_login_dialog", Runs::UI, false,
       [](App& app, const Args&) -> Result<json> { return show_dialog(app, "login", 420, 650, "auth:show-login-dialog"); }},
      {"show_settings_dialog", Runs::UI, false,
       [](App& app, const Args&) -> Result<json> {
         return show_dialog(app, "settings", 500, 600, "settings:open-requested");
       }},
  };
  return rows;
}

// Answers the reply once, with the value or with the error text. The result is taken by value so
// that either can be moved out.
void settle(const framework::Reply& reply, Result<json> result) {
  if (result) reply.resolve(std::move(*result));
  else reply.reject(std::move(result.error()));
}

}  // namespace

// The views point at the table's literals and stay valid after the vector is gone.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& row : table()) names.push_back(row.name);
  return names;
}

bool dispatch_command(App& app, Invocation& call) {
  const Row* row = nullptr;
  for (const auto& r : table())
    if (r.name == call.command) row = &r;
  if (!row) return false;

  if (row->runs != Runs::UI) {
    auto task = [&app, row, call = call] {
      // The task owns the reply: it must be answered even when the body throws.
      try {
        Args args(call);
        settle(call.reply, row->body(app, args));
      } catch (const std::exception& e) {
        call.reply.reject(e.what());
      }
    };
    if (row->runs == Runs::Audio)
      audio::run_on_lane(*app.state<audio::AudioState>(), row->lane_role, std::move(task));
    else
      app.spawn(std::move(task));
    return true;
  }
  Args args(call);
  auto result = row->body(app, args);
  if (result && row->tray_rebuild) {
    if (auto rebuilt = tray::update_tray_menu(app); !rebuilt) result = framework::fail(rebuilt.error());
  }
  settle(call.reply, std::move(result));
  return true;
}
