// Tokens in the Secret Service keyring (libsecret). An entry is the item of
// the default collection whose attributes are service = "com.talvoro.desktop.auth"
// and account = the account name; its secret is the token text unchanged.
// Secrets never leave these functions except to their caller: nothing here
// prints or logs one.
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

#include "auth/auth.h"

namespace auth {

using framework::GErrorOut;
using framework::Result;
using framework::Status;

namespace {

constexpr const char* kSetupFailed = "Could not initialize OS credential store: ";
constexpr const char* kAccessFailed = "Could not access OS credential store: ";

const SecretSchema* token_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.talvoro.zolan.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The process-wide default store, set by install_default_keyring_store, and
// the bus connection that owned the service's name when it was opened.
struct DefaultStore {
  framework::GObjectPtr<SecretService> service;
  std::optional<std::string> owner;
};
DefaultStore& default_store() {
  static DefaultStore store;
  return store;
}

// The unique name that owns the service's well-known name now, or none.
std::optional<std::string> name_owner(SecretService* service) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  framework::VariantPtr reply(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", g_dbus_proxy_get_name(proxy)), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return std::string(owner);
}

// A D-Bus failure's own text, without the "GDBus.Error:<name>: " prefix.
std::string description(GErrorOut& error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error.get());
  return error.message();
}

using SecretValuePtr = framework::GlibPtr<SecretValue, secret_value_unref>;

// The entry handle: the item's attributes in the default store.
using Attributes = framework::HashTablePtr;

Result<Attributes> entry_for(const std::string& account) {
  if (auto s = ensure_keyring_store(); !s) return framework::fail(s.error());
  GHashTable* attributes =
      secret_attributes_build(token_schema(), "service", kKeyringService, "account", account.c_str(), nullptr);
  if (!attributes) return framework::fail(std::string(kAccessFailed) + "invalid account name");
  return Attributes(attributes);
}

// Whether the service we opened has left the bus, or has been replaced by
// another process (a restarted gnome-keyring knows nothing of our session).
// The errors that say so differ by call and are not all D-Bus errors by the
// time libsecret returns them, so the bus is asked instead.
bool service_gone() {
  const DefaultStore& store = default_store();
  auto owner = name_owner(store.service.get());
  return !owner || owner != store.owner;
}

// Runs `call(service, error)` against the default store; the failure's
// description, or none. When the service is gone, it is opened again once
// and the call repeated; a failure to open it is the one reported.
template <class Call>
std::optional<std::string> call_service(Call&& call) {
  GErrorOut error;
  call(default_store().service.get(), error.out());
  if (!error) return std::nullopt;
  if (!service_gone()) return description(error);
  if (auto reopened = install_default_keyring_store(); !reopened) return reopened.error();
  error.clear();
  call(default_store().service.get(), error.out());
  if (!error) return std::nullopt;
  return description(error);
}

// White_Space property of the Unicode character database.
bool is_white_space(gunichar c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool is_blank(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == gunichar(-1) || c == gunichar(-2) || !is_white_space(c)) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

Status install_default_keyring_store() {
  GErrorOut error;
  // A new service proxy with a new secret session, rather than libsecret's
  // cached default instance (secret_service_get), which would hand back the
  // same dead session when the service has to be opened again. Both travel
  // over the process's shared session-bus connection.
  auto service = framework::adopt(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (!service) return framework::fail(description(error));
  default_store().owner = name_owner(service.get());
  default_store().service = std::move(service);
  return {};
}

Status ensure_keyring_store() {
  // KEYRING_INIT: filled once; a caller arriving during the set-up waits for it.
  static const Status keyring_init = []() -> Status {
    if (auto s = install_default_keyring_store(); !s) return framework::fail(kSetupFailed + s.error());
    return {};
  }();
  return keyring_init;
}

Result<std::optional<std::string>> read_keychain_secret(const std::string& account) {
  auto attributes = entry_for(account);
  if (!attributes) return framework::fail(attributes.error());
  SecretValuePtr value;
  auto failure = call_service([&](SecretService* service, GError** error) {
    value.reset(secret_service_lookup_sync(service, token_schema(), attributes->get(), nullptr, error));
  });
  if (failure) return framework::fail(kAccessFailed + *failure);
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate_len(bytes, length, nullptr))
    return framework::fail(std::string(kAccessFailed) + "the stored secret is not UTF-8 text");
  std::string secret(bytes, length);
  if (is_blank(secret)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(secret));
}

Status write_keychain_secret(const std::string& account, const std::string& secret) {
  auto attributes = entry_for(account);
  if (!attributes) return framework::fail(attributes.error());
  SecretValuePtr value(secret_value_new(secret.data(), gssize(secret.size()), "text/plain"));
  const std::string label = std::string(kKeyringService) + " " + account;
  auto failure = call_service([&](SecretService* service, GError** error) {
    secret_service_store_sync(service, token_schema(), attributes->get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                              value.get(), nullptr, error);
  });
  if (failure) return framework::fail(kAccessFailed + *failure);
  return {};
}

Status delete_keychain_secret(const std::string& account) {
  auto attributes = entry_for(account);
  if (!attributes) return framework::fail(attributes.error());
  // FALSE without an error means nothing matched: already deleted.
  auto failure = call_service([&](SecretService* service, GError** error) {
    secret_service_clear_sync(service, token_schema(), attributes->get(), nullptr, error);
  });
  if (failure) return framework::fail(kAccessFailed + *failure);
  return {};
}

}  // namespace auth
