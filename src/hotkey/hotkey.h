// The global dictation hotkey. On GNOME Wayland a custom keybinding (written
// with gsettings) runs dbus-send against our session-bus service, which raises
// "toggle-dictation"; elsewhere the page uses the framework's global shortcut.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.h"

namespace hotkey::gnome_dbus {

bool is_gnome_wayland();
framework::Result<bool> is_shortcut_registered(std::string_view accelerator);
framework::Status remove_gsettings_shortcut(std::string_view accelerator);

}  // namespace hotkey::gnome_dbus

namespace hotkey::linux {

// Setup step: start-up clean-up and notices (UI thread).
void init_hotkey(framework::App& app);
// Blocking: call from an async worker.
framework::Status register_shortcut(framework::App& app, const std::string& accelerator);

}  // namespace hotkey::linux
