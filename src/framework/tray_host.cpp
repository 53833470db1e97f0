/*
 * Reads one boolean property of the session's tray registry over D-Bus and turns the reply or the
 * error into a TrayHost. The caller's function is moved to the heap, because it runs after
 * ask_tray_host has returned, and it is freed after its one run.
 */
#include "framework/tray_host.h"

#include <exception>
#include <memory>
#include <string>

#include "framework/core.h"

namespace framework {

namespace {

constexpr const char* kWatcher = kStatusNotifierWatcher;

// The reply has the type (v): child 0 is the variant, and unboxing it gives the boolean. An error
// other than an unowned name, such as a timeout, tells nothing about hosts and gives Unknown.
TrayHost host_from(GVariant* reply, const GError* error) {
  if (error) {
    const bool nobody = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
    return nobody ? TrayHost::Missing : TrayHost::Unknown;
  }
  VariantPtr boxed(g_variant_get_child_value(reply, 0));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return TrayHost::Unknown;
  return g_variant_get_boolean(value.get()) ? TrayHost::Registered : TrayHost::Missing;
}

using Answer = std::function<void(TrayHost)>;

// An exception must not unwind through GLib's C frames, so it ends here.
void give(const Answer& answer, TrayHost host) {
  try {
    answer(host);
  } catch (const std::exception& e) {
    err(std::string("[Morvex] tray host answer failed: ") + e.what());
  }
}

}  // namespace

void ask_tray_host(GDBusConnection* bus, Answer answer) {
  if (!bus) {
    // Even this answer, known at once, waits for the main loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          give(*static_cast<Answer*>(p), TrayHost::Missing);
          return G_SOURCE_REMOVE;
        },
        new Answer(std::move(answer)), +[](gpointer p) { delete static_cast<Answer*>(p); });
    return;
  }
  VariantPtr args(g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"));
  g_dbus_connection_call(
      bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get", args.get(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(p));
        GErrorOut error;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        give(*answer, host_from(reply.get(), error.get()));
      },
      new Answer(std::move(answer)));
}

}  // namespace framework
