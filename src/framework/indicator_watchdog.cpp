#include "framework/indicator_watchdog.h"

#include <string>
#include <utility>

#include "framework/tray_host.h"

namespace framework::indicator_watchdog {

namespace {
constexpr const char* kWatcher = kStatusNotifierWatcher;
}  // namespace

Watchdog::Watchdog(GDBusConnection* bus, Hooks hooks, std::chrono::milliseconds grace, int max_rebuilds)
    : hooks_(std::move(hooks)), grace_(grace), max_rebuilds_(max_rebuilds) {
  watch_ = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished,
                                          this, nullptr);
}

// No handler of the watch runs once it is unwatched.
Watchdog::~Watchdog() { g_bus_unwatch_name(watch_); }

void Watchdog::connection_changed(bool connected) {
  if (connected) timer_.reset();
}

void Watchdog::on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* dog = static_cast<Watchdog*>(self);
  // Only the first appearance can lose the race: the library has its
  // connection by the time the watcher comes back.
  if (std::exchange(dog->seen_watcher_, true)) return;
  dog->wait();
}

void Watchdog::on_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<Watchdog*>(self)->timer_.reset();
}

void Watchdog::wait() {
  if (rebuilds_ >= max_rebuilds_ || hooks_.connected()) return;
  timer_.reset(g_timeout_source_new(guint(grace_.count())));
  g_source_set_callback(timer_.get(), on_grace_over, this, nullptr);
  g_source_attach(timer_.get(), g_main_context_get_thread_default());
}

gboolean Watchdog::on_grace_over(gpointer self) {
  auto* dog = static_cast<Watchdog*>(self);
  dog->timer_.reset();
  if (dog->hooks_.connected()) return G_SOURCE_REMOVE;
  ++dog->rebuilds_;
  out("[Tray] The tray icon has not connected to " + std::string(kWatcher) + " within " +
      std::to_string(dog->grace_.count()) + " ms; rebuilding it (" + std::to_string(dog->rebuilds_) + " of " +
      std::to_string(dog->max_rebuilds_) + ")");
  dog->hooks_.rebuild();
  dog->wait();
  return G_SOURCE_REMOVE;
}

}  // namespace framework::indicator_watchdog
