// Holds one of the program's keyring writes on its way to the session's real
// gnome-keyring while a test changes the keyring, then lets it go on: a
// filter on the process's session-bus connection (the one libsecret uses)
// takes the chosen CreateItem call out of the outgoing stream and the test
// sends it later, under its own serial, so the waiting call gets the
// daemon's real answer. Used to make the second of two writes meet a
// collection that refuses it.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace keyring_test {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";

// A synchronous call; an error fails the test and gives null.
inline GVariant* call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args,
                      const char* reply) {
  GError* error = nullptr;
  GVariant* out = g_dbus_connection_call_sync(bus, kSecrets, path, iface, method, args, G_VARIANT_TYPE(reply),
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  EXPECT_TRUE(out) << method << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  return out;
}

class HeldKeyringWrite {
 public:
  HeldKeyringWrite() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (GVariant* alias = call(bus_, kServicePath, kService, "ReadAlias", g_variant_new("(s)", "default"), "(o)")) {
      const char* path = nullptr;
      g_variant_get(alias, "(&o)", &path);
      default_collection_ = path;
      g_variant_unref(alias);
    }
    filter_ = g_dbus_connection_add_filter(bus_, on_message, this, nullptr);
  }

  ~HeldKeyringWrite() {
    release();
    g_dbus_connection_remove_filter(bus_, filter_);
    if (!default_collection_.empty()) set_default_alias(default_collection_);
    g_object_unref(bus_);
  }

  const std::string& default_collection() const { return default_collection_; }

  // A new collection with a password of its own, locked: it refuses new items.
  std::string locked_collection() {
    GVariant* opened = call(bus_, kServicePath, kService, "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (!opened) return {};
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string("refusing"));
    static const guchar password[] = {'o', 't', 'h', 'e', 'r'};
    GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password, 1),
                                     "text/plain");
    GVariant* created = call(bus_, kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                             "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &props, secret), "(o)");
    g_variant_unref(output);
    g_variant_unref(opened);
    if (!created) return {};
    const char* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    std::string collection = path;
    g_variant_unref(created);
    const char* objects[] = {collection.c_str(), nullptr};
    if (GVariant* locked = call(bus_, kServicePath, kService, "Lock", g_variant_new("(^ao)", objects), "(aoo)"))
      g_variant_unref(locked);
    return collection;
  }

  void set_default_alias(const std::string& collection) {
    if (GVariant* r = call(bus_, kServicePath, kService, "SetAlias", g_variant_new("(so)", "default", collection.c_str()),
                           "()"))
      g_variant_unref(r);
  }

  // The `n`-th CreateItem sent from now on is held back.
  void hold(int n) {
    std::lock_guard lock(mutex_);
    countdown_ = n;
  }
  // Waits until the chosen write is held.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ != nullptr; });
  }
  // Sends the held write on to the daemon.
  void release() {
    GDBusMessage* message = nullptr;
    {
      std::lock_guard lock(mutex_);
      message = std::exchange(held_, nullptr);
    }
    if (!message) return;
    GError* error = nullptr;
    if (!g_dbus_connection_send_message(bus_, message, G_DBUS_SEND_MESSAGE_FLAGS_PRESERVE_SERIAL, nullptr, &error)) {
      ADD_FAILURE() << "resending the held write: " << error->message;
      g_error_free(error);
    }
    g_object_unref(message);
  }

 private:
  // Runs on GDBus's worker thread for every message of the connection.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    auto* h = static_cast<HeldKeyringWrite*>(self);
    if (incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), "CreateItem") != 0)
      return message;
    std::lock_guard lock(h->mutex_);
    if (h->countdown_ <= 0 || --h->countdown_ > 0) return message;
    h->held_ = message;  // ours now; sent again by release()
    h->cv_.notify_all();
    return nullptr;
  }

  GDBusConnection* bus_;
  guint filter_ = 0;
  std::string default_collection_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int countdown_ = 0;
  GDBusMessage* held_ = nullptr;
};

}  // namespace keyring_test
