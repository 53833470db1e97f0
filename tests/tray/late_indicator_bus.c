/* Loaded into the program with LD_PRELOAD, makes the app indicator library
 * lose its start-up race on purpose: the session-bus connection an indicator
 * asks for (g_bus_get) reaches it only after its watch of
 * org.kde.StatusNotifierWatcher (g_bus_watch_name) has reported the watcher,
 * the order a loaded machine produces now and then. With the watcher on the
 * bus before the program starts, the watch always reports it, so the
 * indicator always loses.
 *
 * Only the calls the indicator library makes itself are held back, and only
 * for the first ZOLAN_TEST_LATE_INDICATOR_BUS indicators (1 without it). The
 * library makes both on the UI thread, the watch first, while an indicator
 * is built; everything else passes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <stdlib.h>
#include <string.h>

/* One indicator's watch and the connection held back from it. Never freed:
 * a few bytes per indicator, and the watch may report after the indicator
 * is gone. */
typedef struct {
  GBusNameAppearedCallback appeared;
  GBusNameVanishedCallback vanished;
  gpointer indicator;
  gboolean reported;
  GAsyncReadyCallback connected;
  GAsyncResult *connection;
} Late;

static Late *building; /* the indicator being built, between its two calls */

static gboolean from_indicator_library(const void *caller) {
  Dl_info info;
  return dladdr(caller, &info) && info.dli_fname && strstr(info.dli_fname, "appindicator");
}

static gboolean one_more_late(void) {
  static int left = -1;
  if (left < 0) {
    const char *n = getenv("ZOLAN_TEST_LATE_INDICATOR_BUS");
    left = n ? atoi(n) : 1;
  }
  return left > 0 && left--;
}

static void hand_over(Late *late) {
  if (!late->reported || !late->connection) return;
  GAsyncResult *connection = late->connection;
  late->connection = NULL;
  late->connected(NULL, connection, late->indicator);
  g_object_unref(connection);
}

static void on_appeared(GDBusConnection *bus, const gchar *name, const gchar *owner, gpointer data) {
  Late *late = data;
  late->appeared(bus, name, owner, late->indicator);
  late->reported = TRUE;
  hand_over(late);
}

static void on_vanished(GDBusConnection *bus, const gchar *name, gpointer data) {
  Late *late = data;
  late->vanished(bus, name, late->indicator);
}

static void on_connection(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  Late *late = data;
  late->connection = g_object_ref(result);
  hand_over(late);
}

guint g_bus_watch_name(GBusType bus_type, const gchar *name, GBusNameWatcherFlags flags,
                       GBusNameAppearedCallback appeared, GBusNameVanishedCallback vanished, gpointer user_data,
                       GDestroyNotify user_data_free_func) {
  static guint (*real)(GBusType, const gchar *, GBusNameWatcherFlags, GBusNameAppearedCallback,
                       GBusNameVanishedCallback, gpointer, GDestroyNotify);
  if (!real) real = dlsym(RTLD_NEXT, "g_bus_watch_name");
  if (!from_indicator_library(__builtin_return_address(0)) || !appeared || !vanished || user_data_free_func ||
      !one_more_late())
    return real(bus_type, name, flags, appeared, vanished, user_data, user_data_free_func);
  Late *late = g_new0(Late, 1);
  late->appeared = appeared;
  late->vanished = vanished;
  late->indicator = user_data;
  building = late;
  return real(bus_type, name, flags, on_appeared, on_vanished, late, NULL);
}

void g_bus_get(GBusType bus_type, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  static void (*real)(GBusType, GCancellable *, GAsyncReadyCallback, gpointer);
  if (!real) real = dlsym(RTLD_NEXT, "g_bus_get");
  Late *late = building;
  if (!late || late->indicator != user_data || !from_indicator_library(__builtin_return_address(0))) {
    real(bus_type, cancellable, callback, user_data);
    return;
  }
  building = NULL;
  late->connected = callback;
  real(bus_type, cancellable, on_connection, late);
}
