/*
 * Gives the hotkey entry points fixed answers: GNOME Wayland counts as inactive and no shortcut as
 * registered, registering and removing fail with an error, and the start-up step does nothing.
 */
#include "hotkey/hotkey.h"

namespace hotkey::gnome_dbus {
bool is_gnome_wayland() { return false; }
framework::Result<bool> is_shortcut_registered(std::string_view) { return false; }
framework::Status remove_gsettings_shortcut(std::string_view) {
  return framework::fail("unregister_gnome_hotkey_cmd is not available yet");
}
}  // namespace hotkey::gnome_dbus

namespace hotkey::linux {
void init_hotkey(framework::App&) {}
framework::Status register_shortcut(framework::App&, const std::string&) {
  return framework::fail("register_gnome_hotkey_cmd is not available yet");
}
}  // namespace hotkey::linux
