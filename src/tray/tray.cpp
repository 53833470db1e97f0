/*
 * Puts the tray icon on the desktop and turns its menu choices into window changes, account calls
 * and application events. Setup hands the menu and both handlers to the framework; from then on a
 * chosen item's id arrives in the menu handler, which does the work itself or emits an event for a
 * listener. Changes of style and sign-out also rebuild the menu, finding the icon again by its id,
 * so no pointer to it is kept here.
 */
#include "tray/tray.h"

#include "framework/tray_host.h"
#include "framework/window.h"
#include "text_inject/linux/text_inject.h"

namespace tray {

using framework::App;
using framework::json;

namespace {

constexpr std::string_view kStylePrefix = "style_";
constexpr const char* kNoTrayHost =
    "[Tray] No tray host is registered (no StatusNotifierItem host on the session bus): the tray icon and its "
    "menu show nowhere. On GNOME, install and enable the AppIndicator extension.";

// Resizes, centres, shows and focuses the window "main" when it exists; a
// failing step does not stop the next. Returns whether the window exists.
bool show_window(App& app, double width, double height) {
  framework::Window* w = app.get_window("main");
  if (!w) return false;
  (void)w->set_size(width, height);
  (void)w->center();
  (void)w->show();
  (void)w->set_focus();
  return true;
}

// Emits with a null payload. A failure is only logged, so the menu action that called this carries
// on.
void emit_reported(App& app, const char* event, const char* what) {
  if (auto s = app.emit(event, nullptr); !s) framework::err(std::string("[Tray] Failed to emit ") + what + " event: " + s.error());
}

void choose_style(App& app, std::optional<std::string> id) {
  // Built before `id` is moved from on the next line. No style gives a JSON null payload, not an
  // object with an empty id.
  json payload = id ? json{{"styleId", *id}} : json();
  auth::set_selected_style(std::move(id));
  (void)update_tray_menu(app);
  (void)app.emit("style:changed", payload);
}

}  // namespace

framework::Status setup_tray(App& app) {
  framework::Menu menu = build_tray_menu(app);
  framework::Image icon = draw_icon();
  framework::out("[Tray] Icon created programmatically");

  framework::TrayIconOptions options;
  options.id = kTrayId;
  options.icon = std::move(icon);
  options.menu = std::move(menu);
  options.tooltip = kTooltip;
  options.on_menu_event = on_tray_menu_event;
  options.on_tray_icon_event = on_tray_mouse_event;
  if (auto built = framework::build_tray_icon(app, std::move(options)); !built)
    return framework::fail("Failed to create tray: " + built.error());
  framework::out("[Tray] System tray created with icon");
  // The icon is exported either way; without a host nothing on screen would say it is missing.
  framework::ask_tray_host(app.session_bus(), [](framework::TrayHost host) {
    // Captures nothing, so it stays valid whenever the answer comes, even after setup has
    // returned.
    if (host == framework::TrayHost::Missing) framework::err(kNoTrayHost);
  });
  return {};
}

framework::Status update_tray_menu(App& app) {
  framework::Menu menu = build_tray_menu(app);
  framework::TrayIcon* icon = app.tray_by_id(kTrayId);
  // No icon counts as success, so account changes can call this whether or not the tray was built.
  if (!icon) return {};
  if (auto s = icon->set_menu(std::move(menu)); !s) return s;
  framework::out("[Tray] Menu updated");
  return {};
}

void on_tray_menu_event(App& app, const std::string& id) {
  framework::out("[Tray] Menu event: " + id);
  if (id == "quit") {
    app.exit(0);
  } else if (id == "login") {
    framework::out("[Tray] Opening secure desktop login dialog...");
    // The window is brought up before the event goes out, and the event is emitted even when there
    // is no main window.
    show_window(app, 500, 600);
    emit_reported(app, "auth:show-login-dialog", "login");
  } else if (id == "about") {
    framework::out("[Tray] About clicked - showing about dialog");
    show_window(app, 400, 350);
    emit_reported(app, "about:open-requested", "about");
  } else if (id == "settings") {
    framework::out("[Tray] Settings menu clicked - showing settings dialog");
    if (show_window(app, 500, 600)) framework::out("[Tray] Window resized and shown for settings");
    emit_reported(app, "settings:open-requested", "settings");
  } else if (id == "logout") {
    auto cleared = auth::clear_auth(app);
    // A failure does not end the sign-out here: the menu is still rebuilt and the logged-out event
    // still sent, and the error is shown after them.
    if (!cleared) framework::err("[Tray] Failed to clear auth: " + cleared.error());
    (void)update_tray_menu(app);
    (void)app.emit("auth:logged-out", nullptr);
    // The user asked for this sign-out, and the tray has no words of its
    // own: the window tells them what stayed behind.
    if (!cleared) {
      show_window(app, 500, 600);
      (void)app.emit("auth:storage-error", json{{"message", "Sign-out did not complete: " + cleared.error()}});
    }
  } else if (id == "toggle_dictation") {
    framework::out("[Tray] Toggle dictation clicked");
    // Must come before the event: whatever dictation does in response may move the focus, and the
    // paste target is the window active now. The predicate keeps the program's own windows from
    // being saved.
    text_inject::linux::save_focused_window([&app](const std::string& id) { return app.owns_x11_window(id); });
    (void)app.emit("toggle-dictation", nullptr);
  } else if (id == "style_none") {
    // Tested ahead of the prefix branch, which would otherwise select a style whose id is "none".
    choose_style(app, std::nullopt);
  } else if (id.starts_with(kStylePrefix) && id != "style_sep") {
    // The rest of the item id is the style id, so "style_abc" selects "abc". The separator's id
    // shares the prefix and is excluded by name.
    choose_style(app, id.substr(kStylePrefix.size()));
  }
}

void on_tray_mouse_event(framework::TrayIcon&, const framework::TrayIconEvent& event) {
  using framework::TrayIconEvent;
  // Only the release of the left button counts, so one click logs one line rather than two.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == framework::MouseButton::Left &&
      event.state == framework::MouseButtonState::Up)
    framework::out("[Tray] Left click on tray icon");
}

}  // namespace tray
