// The session's real gnome-keyring, held still while a test lines up a
// request of its own behind one of the program's: the daemon is stopped, a
// monitor on the bus sees each request reach the daemon's queue, and the
// daemon, resumed, serves them in that order. Used to make the second of
// two keyring writes meet a collection that refuses it.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/core.h"

namespace keyring_test {

// Serves keyring tests that need a known order of requests in the daemon's queue. The constructor
// looks up the daemon's process id and the collection behind "default", then opens a second bus
// connection that only listens. The listening filter runs on GDBus's own thread and appends member
// names to a list that the waiting methods read under the same mutex. Calls that wait for a reply,
// such as locked_collection(), belong before pause() or after resume(), since a stopped daemon
// cannot answer. The destructor wakes the daemon first and then puts the alias back.
constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";

// Blocks for up to 10 seconds and takes over a floating `args`. A reply of another type than
// `reply` counts as an error. Failure is recorded without ending the test and gives null, so
// callers check the result; a non-null result is theirs to unref.
inline GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
                      GVariant* args, const char* reply) {
  GError* error = nullptr;
  GVariant* out = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, G_VARIANT_TYPE(reply),
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  EXPECT_TRUE(out) << method << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  return out;
}

class PausedKeyring {
 public:
  PausedKeyring() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* pid = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", kSecrets), "(u)");
    // If this lookup fails, pid_ stays 0, which pause() and the destructor both test for.
    if (pid) {
      g_variant_get(pid, "(u)", &pid_);
      g_variant_unref(pid);
    }
    GVariant* alias = call(bus_, kSecrets, kServicePath, kService, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (alias) {
      const char* path = nullptr;
      // "&o" lends a pointer into `alias`, so the path is copied before the unref.
      g_variant_get(alias, "(&o)", &path);
      default_collection_ = path;
      g_variant_unref(alias);
    }
    start_monitor();
  }

  ~PausedKeyring() {
    // Must come before the alias call, which waits for an answer a stopped daemon would not give.
    // The check on pid_ matters because kill(0, ...) signals the caller's whole process group.
    if (pid_) kill(pid_t(pid_), SIGCONT);
    if (!default_collection_.empty()) set_default_alias(default_collection_);
    if (monitor_) {
      // The filter holds a bare pointer to this object, so it is taken off before the connection
      // is released.
      g_dbus_connection_remove_filter(monitor_, filter_);
      g_object_unref(monitor_);
    }
    g_object_unref(bus_);
  }

  // A new collection with a password of its own, locked: it refuses new items.
  std::string locked_collection() {
    GVariant* opened = call(bus_, kSecrets, kServicePath, kService, "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (!opened) return {};
    const char* session = nullptr;
    GVariant* ignored = nullptr;
    // `session` is borrowed from `opened`, while `ignored` is a reference of its own. That is why
    // `opened` is kept until the creation call below has used the session path.
    g_variant_get(opened, "(v&o)", &ignored, &session);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string("refusing"));
    static const guchar password[] = {'o', 't', 'h', 'e', 'r'};
    // The fields are session, parameters, secret bytes and content type. The parameters have
    // length 0 because a "plain" session does not encrypt. The password goes by length, sizeof
    // giving 5, so it needs no terminating zero.
    GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password, 1),
                                     "text/plain");
    // This interface takes the password in the request itself, so no prompt has to be answered and
    // the reply is directly the new collection's path.
    GVariant* created = call(bus_, kSecrets, kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                             "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &props, secret), "(o)");
    g_variant_unref(ignored);
    g_variant_unref(opened);
    if (!created) return {};
    const char* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    std::string collection = path;
    g_variant_unref(created);
    const char* objects[] = {collection.c_str(), nullptr};
    // "^ao" reads a null-terminated array, hence the trailing nullptr in `objects`. A failed lock
    // is recorded by call(), but the path is still returned.
    if (GVariant* locked = call(bus_, kSecrets, kServicePath, kService, "Lock", g_variant_new("(^ao)", objects), "(aoo)"))
      g_variant_unref(locked);
    return collection;
  }

  // Stops the daemon and waits until every one of its threads has stopped.
  void pause() {
    // Without this check a pid of 0 would make the SIGSTOP below stop the test's own process
    // group.
    ASSERT_NE(pid_, 0u);
    ASSERT_EQ(kill(pid_t(pid_), SIGSTOP), 0);
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
    // kill() can return before the threads have stopped, so the task list is read afresh on each
    // pass. The loop has no time limit and ends when one pass finds each listed thread stopped.
    for (;;) {
      bool all = true;
      for (const auto& task : std::filesystem::directory_iterator(tasks)) all = all && stopped(task.path() / "stat");
      if (all) return;
      std::this_thread::yield();
    }
  }
  void resume() { ASSERT_EQ(kill(pid_t(pid_), SIGCONT), 0); }

  // Waits until `count` calls of `member` have passed the bus to the daemon.
  bool wait_for_calls(const std::string& member, int count) {
    // `count` is a total since the monitor began, not since this call, and calls already seen
    // satisfy it at once. Gives false after 20 seconds. The monitor's match rules let through
    // CreateItem and SetAlias, so another member name would just time out.
    std::unique_lock lock(mutex_);
    return seen_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen(member) >= count; });
  }

  // Points the alias "default" at `collection`; returns once the call is in
  // the daemon's queue (the daemon may be paused).
  void queue_default_alias(const std::string& collection) {
    // Counted before sending, so that an earlier SetAlias is not taken for this one: with one
    // already seen, the wait below is for two. The lambda drops the lock on return, because
    // wait_for_calls() locks the same non-recursive mutex.
    const int before = [&] { std::lock_guard lock(mutex_); return seen("SetAlias"); }();
    // Sent without waiting, as a synchronous call would block on the paused daemon. With no
    // callback, a refusal by the daemon goes unreported here.
    g_dbus_connection_call(bus_, kSecrets, kServicePath, kService, "SetAlias",
                           g_variant_new("(so)", "default", collection.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 20000,
                           nullptr, nullptr, nullptr);
    EXPECT_TRUE(wait_for_calls("SetAlias", before + 1));
  }
  const std::string& default_collection() const { return default_collection_; }
  // Waits for the daemon's answer, so the daemon must be running; while it is paused, use
  // queue_default_alias().
  void set_default_alias(const std::string& collection) {
    if (GVariant* r = call(bus_, kSecrets, kServicePath, kService, "SetAlias",
                           g_variant_new("(so)", "default", collection.c_str()), "()"))
      g_variant_unref(r);
  }

 private:
  // The state letter follows the thread name, which stands in parentheses and may itself contain
  // ")", so the last one is searched for. In "12 (a) b) T 1" that is the one before " T", and the
  // letter is two places on. An unreadable file gives empty text and counts as not stopped.
  static bool stopped(const std::filesystem::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
  }

  // The caller must hold mutex_, since the filter appends to members_ from another thread.
  int seen(const std::string& member) const {
    int n = 0;
    for (const auto& m : members_) n += m == member;
    return n;
  }

  void start_monitor() {
    GError* error = nullptr;
    framework::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    // A connection of its own, not the shared one behind bus_, because a connection that has
    // become a monitor can no longer send requests.
    monitor_ = address ? g_dbus_connection_new_for_address_sync(
                             address.get(),
                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                             nullptr, nullptr, &error)
                       : nullptr;
    if (!monitor_) {
      ADD_FAILURE() << "monitor connection: " << (error ? error->message : "");
      if (error) g_error_free(error);
      return;
    }
    // Installed before BecomeMonitor, so that no call can arrive unrecorded. The unary plus turns
    // the captureless lambda into the plain function pointer GDBus expects; `this` travels as user
    // data.
    filter_ = g_dbus_connection_add_filter(
        monitor_,
        +[](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
          auto* k = static_cast<PausedKeyring*>(self);
          // Outgoing messages and replies must pass untouched, or the BecomeMonitor request below
          // would never be sent or never get its answer.
          if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
          {
            const char* member = g_dbus_message_get_member(message);
            std::lock_guard lock(k->mutex_);
            k->members_.push_back(member ? member : "");
            k->seen_cv_.notify_all();
          }
          // A monitor never answers: left to GDBus, the copy would get an
          // "unknown method" reply, for which the bus drops the monitor.
          g_object_unref(message);
          return nullptr;
        },
        this, nullptr);
    const char* rules[] = {"type='method_call',interface='org.freedesktop.Secret.Collection',member='CreateItem'",
                           "type='method_call',interface='org.freedesktop.Secret.Service',member='SetAlias'", nullptr};
    if (GVariant* r = call(monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), "()"))
      g_variant_unref(r);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusConnection* monitor_ = nullptr;
  guint filter_ = 0;
  guint32 pid_ = 0;
  std::string default_collection_;
  std::mutex mutex_;
  std::condition_variable seen_cv_;
  // Guarded by mutex_; holds one entry per call seen, in order of arrival, and is never cleared.
  std::vector<std::string> members_;
};

}  // namespace keyring_test
