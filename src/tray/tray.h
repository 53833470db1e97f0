// The tray icon "main_tray": a violet disc drawn in code and a menu built
// from the account state (signed out: login, about, quit; signed in:
// dictation, the user, the style submenu, settings, logout, quit), rebuilt
// whole after every account change. UI thread only.
#pragma once

#include <string>

#include "auth/auth.h"
#include "framework/app.h"
#include "framework/tray.h"

namespace tray {

inline constexpr const char* kTrayId = "main_tray";
inline constexpr const char* kTooltip = "Talvoro Zolan - Press your hotkey to dictate";
inline constexpr uint32_t kIconSize = 32;

// Called once by the setup sequence, after the account state was loaded.
framework::Status setup_tray(framework::App& app);
// Rebuilds the menu from the account state; without the icon it does nothing.
framework::Status update_tray_menu(framework::App& app);

// The menu for the current account state.
framework::Menu build_tray_menu(framework::App& app);
// The menu for `state` (signed in when it holds both tokens).
framework::Menu menu_for(const auth::AuthState& state);
// 32 x 32 RGBA: an opaque disc of radius 14 whose edge fades out by radius 16.
framework::Image draw_icon();

// The menu handler: every item id of the menu above.
void on_tray_menu_event(framework::App& app, const std::string& id);
void on_tray_mouse_event(framework::TrayIcon& icon, const framework::TrayIconEvent& event);

}  // namespace tray
