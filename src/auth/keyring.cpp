// Tokens in the Secret Service keyring (libsecret). An entry is the item of
// the default collection whose attributes are service = "com.talvoro.desktop.auth"
// and account = the account name; its secret is the token text unchanged.
// Secrets never leave these functions except to their caller: nothing here
// prints or logs one.
//
// A locked entry is not a missing one: every operation first looks for the
// entry's items locked ones included, and asks the Secret Service to unlock
// those (on a desktop the keyring shows its own prompt); one that stays
// locked fails the operation. Every call to the service runs with the bound
// of keyring_wait.h.
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

#include "auth/auth.h"
#include "auth/keyring_wait.h"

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

using keyring_wait::Cut;

const std::string kNoAnswer = "The keyring did not answer in " + std::to_string(keyring_wait::kBound.count()) + " s";
const std::string kPromptUnanswered = "The keyring is locked and its unlock prompt was not answered in " +
                                      std::to_string(keyring_wait::kBound.count()) + " s";
constexpr const char* kStillLocked = "The keyring is locked and was not unlocked";
constexpr const char* kEnding = "The program is ending";

void fail_with(GError** error, GIOErrorEnum code, const std::string& text) {
  g_clear_error(error);
  g_set_error_literal(error, G_IO_ERROR, code, text.c_str());
}

// One libsecret call under the bound: `finish` takes the result as its
// *_finish function does. A call left behind fails with `unanswered` (or,
// at the program's end, kEnding).
template <class Finish>
void bounded(const keyring_wait::Start& start, Finish&& finish, const std::string& unanswered, GError** error) {
  auto outcome = keyring_wait::run(start);
  if (outcome.result)
    finish(outcome.result.get(), error);
  else if (outcome.cut == Cut::Signal)
    fail_with(error, G_IO_ERROR_CANCELLED, kEnding);
  else
    fail_with(error, G_IO_ERROR_TIMED_OUT, unanswered);
}

// A list of GObjects, each held once.
struct ObjectListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListDeleter>;

// The entry's items that are locked.
ObjectList locked_items(SecretService* service, GHashTable* attributes, GError** error) {
  ObjectList items;
  bounded(
      [&](GAsyncReadyCallback done, gpointer data) {
        secret_service_search(service, token_schema(), attributes, SECRET_SEARCH_ALL, nullptr, done, data);
      },
      [&](GAsyncResult* result, GError** e) { items.reset(secret_service_search_finish(service, result, e)); },
      kNoAnswer, error);
  GList* locked = nullptr;
  for (GList* l = items.get(); l; l = l->next)
    if (secret_item_get_locked(SECRET_ITEM(l->data))) locked = g_list_prepend(locked, g_object_ref(l->data));
  return ObjectList(locked);
}

// Unlocks the entry's locked items, if there are any; fails when one stays
// locked (the prompt was dismissed) or nobody answered the prompt in time.
void unlock_entry(SecretService* service, GHashTable* attributes, GError** error) {
  ObjectList locked = locked_items(service, attributes, error);
  if (*error || !locked) return;
  bounded(
      [&](GAsyncReadyCallback done, gpointer data) {
        secret_service_unlock(service, locked.get(), nullptr, done, data);
      },
      [&](GAsyncResult* result, GError** e) { secret_service_unlock_finish(service, result, nullptr, e); },
      kPromptUnanswered, error);
  if (*error) return;
  // Asked again rather than trusting the count: a service may unlock the
  // collection and report that instead of the items.
  if (!locked_items(service, attributes, error) || *error) return;
  fail_with(error, G_IO_ERROR_PERMISSION_DENIED, kStillLocked);
}

// call_service on one entry, its locked items unlocked first (again on the
// repeat against a reopened service).
template <class Call>
std::optional<std::string> call_entry(GHashTable* attributes, Call&& call) {
  return call_service([&](SecretService* service, GError** error) {
    unlock_entry(service, attributes, error);
    if (!*error) call(service, error);
  });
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
  auto failure = call_entry(attributes->get(), [&](SecretService* service, GError** error) {
    bounded(
        [&](GAsyncReadyCallback done, gpointer data) {
          secret_service_lookup(service, token_schema(), attributes->get(), nullptr, done, data);
        },
        [&](GAsyncResult* result, GError** e) { value.reset(secret_service_lookup_finish(service, result, e)); },
        kNoAnswer, error);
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
  auto failure = call_entry(attributes->get(), [&](SecretService* service, GError** error) {
    // A locked default collection is unlocked by libsecret itself, prompt and all.
    bounded(
        [&](GAsyncReadyCallback done, gpointer data) {
          secret_service_store(service, token_schema(), attributes->get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                               value.get(), nullptr, done, data);
        },
        [&](GAsyncResult* result, GError** e) { secret_service_store_finish(service, result, e); }, kNoAnswer,
        error);
  });
  if (failure) return framework::fail(kAccessFailed + *failure);
  return {};
}

Status delete_keychain_secret(const std::string& account) {
  auto attributes = entry_for(account);
  if (!attributes) return framework::fail(attributes.error());
  // FALSE without an error means nothing matched: already deleted. Only
  // unlocked items are deleted, hence the unlock first.
  auto failure = call_entry(attributes->get(), [&](SecretService* service, GError** error) {
    bounded(
        [&](GAsyncReadyCallback done, gpointer data) {
          secret_service_clear(service, token_schema(), attributes->get(), nullptr, done, data);
        },
        [&](GAsyncResult* result, GError** e) { secret_service_clear_finish(service, result, e); }, kNoAnswer,
        error);
  });
  if (failure) return framework::fail(kAccessFailed + *failure);
  return {};
}

}  // namespace auth
