// Whether the desktop shows tray icons at all. An app indicator is exported
// on the session bus whether or not anything shows it; it appears only where
// a StatusNotifierItem host (a panel's tray) has registered with the
// session's org.kde.StatusNotifierWatcher, and GNOME has neither without its
// AppIndicator extension.
//
// UI thread; the answer comes on the UI thread, in a later main-loop
// iteration, so asking never blocks it.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace framework {

// The session's StatusNotifierItem registry, on the bus under this name.
inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

enum class TrayHost {
  Registered,
  Missing,  // no session bus, no watcher, or a watcher without a host
  Unknown,  // the watcher gave no answer this program understands
};

// Asks the watcher whether a host has registered, without starting one;
// `answer` runs once.
void ask_tray_host(GDBusConnection* bus, std::function<void(TrayHost)> answer);

}  // namespace framework
