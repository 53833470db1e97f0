// The global dictation hotkey. On GNOME Wayland a custom keybinding (written
// with gsettings) runs dbus-send against our session-bus service, which raises
// "toggle-dictation"; elsewhere the page uses the framework's global shortcut.
//
// Threads: the gsettings functions block until gsettings exits and may run on
// any thread (the bridge calls them on the UI thread). register_shortcut blocks
// too and must run off the UI thread: it hands the service's registration to
// the UI thread and waits for it. init_hotkey runs once on the UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace hotkey::gnome_dbus {

inline constexpr const char* SHORTCUT_PATH = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/talvoro/";
inline constexpr const char* SHORTCUT_SCHEMA_PATH =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/talvoro/";
inline constexpr const char* MEDIA_KEYS_SCHEMA = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr const char* SHORTCUT_NAME = "Talvoro Dictation";
inline constexpr const char* SHORTCUT_COMMAND =
    "dbus-send --session --type=method_call --dest=com.talvoro.zolan /com/talvoro/Zolan "
    "com.talvoro.zolan.ToggleDictation";

inline constexpr const char* BUS_NAME = "com.talvoro.zolan";
inline constexpr const char* OBJECT_PATH = "/com/talvoro/Zolan";
inline constexpr const char* INTERFACE_NAME = "com.talvoro.zolan";

// Runs `gsettings` (looked up on PATH each time) with `args`; its trimmed
// standard output, or "<context> failed to start: ..." / "<context> failed: <stderr>".
framework::Result<std::string> run_gsettings(const std::vector<std::string>& args, std::string_view context);

// XDG_CURRENT_DESKTOP mentions GNOME and XDG_SESSION_TYPE is wayland (read on every call).
bool is_gnome_wayland();

// The page's accelerator ("Ctrl+Alt+Space") in GNOME's binding syntax ("<Control><Alt>space").
framework::Result<std::string> accelerator_to_gsettings(std::string_view accelerator);

// The custom-keybinding list in GLib's text form for a string array, both ways.
framework::Result<std::vector<std::string>> parse_path_list(std::string_view text);
std::string print_path_list(const std::vector<std::string>& paths);

framework::Result<std::optional<std::string>> current_binding();
framework::Status ensure_shortcut_path();
framework::Status set_shortcut_property(std::string_view key, std::string_view value);
framework::Status write_gsettings_paths(const std::vector<std::string>& paths);

// Whether our keybinding is listed, bound to `accelerator` and runs our command.
framework::Result<bool> is_shortcut_registered(std::string_view accelerator);
// With an accelerator: removes our keybinding only while it is bound to that
// accelerator. Without one: removes it whatever its binding.
framework::Status remove_gsettings_shortcut(std::optional<std::string_view> accelerator);

// Starts the ToggleDictation service once (later calls reuse it), then writes
// and verifies the keybinding. Blocking; not on the UI thread.
framework::Status register_shortcut(framework::App& app, std::string_view accelerator);

}  // namespace hotkey::gnome_dbus

namespace hotkey::linux {

// Setup step: start-up clean-up and notices (UI thread).
void init_hotkey(framework::App& app);
// Blocking: call from an async worker.
framework::Status register_shortcut(framework::App& app, const std::string& accelerator);

}  // namespace hotkey::linux
