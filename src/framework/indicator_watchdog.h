// A second chance for an app indicator that lost a start-up race inside its
// library and would never reach the tray on its own.
//
// libayatana-appindicator (0.5.92, as Debian 12 ships it) starts two things
// at once when an indicator is created: a watch of the name
// org.kde.StatusNotifierWatcher and the fetch of its own session-bus
// connection, each finishing through GLib's thread pool. When the watch
// reports the watcher first, the library builds its watcher proxy on the
// connection it does not have yet (GLib prints "g_dbus_proxy_new: assertion
// 'G_IS_DBUS_CONNECTION (connection)' failed"), so the item is never
// registered, and it tries again only if the watcher leaves the bus and comes
// back. On a loaded machine (a login that autostarts many programs) a start
// now and then ends without a tray icon.
//
// The watchdog watches the watcher too: once it is on the bus, the indicator
// gets a grace period to connect to it, and one that has not is rebuilt (a
// fresh indicator races again, and almost always wins), a few times at most.
// Nothing is rebuilt while no watcher is on the bus (a desktop without a tray
// host), and a watcher that comes back later needs nothing from us: by then
// the library has its connection and connects by itself.
//
// Delete this module once the library builds the watcher proxy on the
// connection the name watch hands it.
//
// UI thread only; the hooks run on the UI thread, from main-loop callbacks.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>

#include "framework/core.h"

namespace framework::indicator_watchdog {

struct Hooks {
  // Whether the indicator is connected to the watcher now (its "connected").
  std::function<bool()> connected;
  // Drops the indicator and builds it again.
  std::function<void()> rebuild;
};

inline constexpr std::chrono::milliseconds kGrace{3000};
inline constexpr int kMaxRebuilds = 3;

class Watchdog {
 public:
  // Watches the watcher's name on `bus` until the watchdog ends.
  Watchdog(GDBusConnection* bus, Hooks hooks, std::chrono::milliseconds grace = kGrace,
           int max_rebuilds = kMaxRebuilds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The indicator's "connection-changed": once it is connected there is
  // nothing left to wait for.
  void connection_changed(bool connected);
  // Whether a grace period is running.
  bool waiting() const { return timer_ != nullptr; }

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self);
  static gboolean on_grace_over(gpointer self);
  void wait();

  Hooks hooks_;
  std::chrono::milliseconds grace_;
  int max_rebuilds_;
  int rebuilds_ = 0;
  bool seen_watcher_ = false;
  SourcePtr timer_;
  guint watch_ = 0;
};

}  // namespace framework::indicator_watchdog
