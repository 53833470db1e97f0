// The hotkey's start-up step and the registration entry point on Linux.
#include <glib.h>

#include <functional>

#include "hotkey/hotkey.h"

namespace hotkey::linux {

namespace {

constexpr unsigned kPlatformWarningDelayMs = 750;
constexpr const char* kPlatformWarning =
    "Talvoro could not safely reset its GNOME shortcut. Remove the old custom shortcut in GNOME Settings before "
    "continuing.";

// A main-loop timer, not a sleeping thread: the page has loaded its listeners by then.
void emit_platform_warning(framework::App& app, std::string message) {
  auto* emit = new std::function<void()>([&app, message = std::move(message)] {
    (void)app.emit("platform-warning", framework::json{{"message", message}, {"type", "wayland"}});
  });
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPlatformWarningDelayMs,
      +[](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          framework::err(std::string("[Hotkey] platform warning failed: ") + e.what());
        }
        return G_SOURCE_REMOVE;
      },
      emit, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void init_hotkey(framework::App& app) {
  if (!gnome_dbus::is_gnome_wayland()) {
    framework::out("[Hotkey] Using Morvex global-shortcut backend");
    return;
  }
  // Whatever binding a previous run left behind goes; the page applies its
  // chosen shortcut again once it has started.
  if (auto s = gnome_dbus::remove_gsettings_shortcut(std::nullopt); !s) {
    framework::err("[Hotkey] Failed to remove stale GNOME shortcut: " + s.error());
    emit_platform_warning(app, kPlatformWarning);
  }
}

framework::Status register_shortcut(framework::App& app, const std::string& accelerator) {
  return gnome_dbus::register_shortcut(app, accelerator);
}

}  // namespace hotkey::linux
