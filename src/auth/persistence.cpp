// Loading, saving and clearing the account: tokens only in the keyring, the
// user only in the store file. Old versions may have left the token keys
// "accessToken" and "refreshToken" in the store file; they are deleted
// wherever they are found and their values are never read.
#include "auth/auth.h"
#include "auth/internal.h"
#include "framework/components/store.h"

namespace auth {

using framework::Result;
using framework::Status;
using framework::components::KeyValueStore;

namespace {

constexpr const char* kUserKey = "user";
constexpr const char* kStrayAccessKey = "accessToken";
constexpr const char* kStrayRefreshKey = "refreshToken";

Result<std::shared_ptr<KeyValueStore>> open_store(framework::App& app) {
  auto* component = app.component<framework::components::Store>();
  if (!component) return framework::fail("The store component is not registered");
  return component->open(app, kStoreName);
}

bool has_stray_token_keys(const KeyValueStore& store) {
  return store.has(kStrayAccessKey) || store.has(kStrayRefreshKey);
}

Status drop_stray_token_keys(KeyValueStore& store) {
  store.erase(kStrayAccessKey);
  store.erase(kStrayRefreshKey);
  return store.save();
}

std::optional<User> stored_user(const KeyValueStore& store) {
  auto value = store.get(kUserKey);
  if (!value || !(value->is_object() || value->is_array())) return std::nullopt;
  auto user = user_from_json(*value);
  if (!user) return std::nullopt;
  return std::move(*user);
}

}  // namespace

Result<AuthState> load_auth_state(framework::App& app) {
  auto store = open_store(app);
  if (!store) return framework::fail(store.error());
  const bool stray = has_stray_token_keys(**store);
  std::optional<User> user = stored_user(**store);

  // Signed out before the keyring is touched, so that any failure below
  // leaves the process signed out whatever memory held before.
  update_global_auth_state(AuthState{});

  if (stray) {
    if (auto s = drop_stray_token_keys(**store); !s) return framework::fail(s.error());
  }
  auto access = read_keychain_secret(kAccessTokenAccount);
  if (!access) return framework::fail(access.error());
  auto refresh = read_keychain_secret(kRefreshTokenAccount);
  if (!refresh) return framework::fail(refresh.error());

  // One token alone is of no use; it stays in the keyring untouched.
  std::optional<StoredTokens> tokens;
  if (*access && *refresh) tokens = StoredTokens{std::move(**access), std::move(**refresh)};

  AuthState state;
  state.user = std::move(user);
  if (tokens) {
    state.access_token = std::move(tokens->access_token);
    state.refresh_token = std::move(tokens->refresh_token);
  }
  internal::adopt_loaded_state(state);
  return state;
}

Status save_tokens(framework::App& app, const std::string& access_token, const std::string& refresh_token) {
  if (is_blank(access_token)) return framework::fail("Cannot save empty access token");
  if (is_blank(refresh_token)) return framework::fail("Cannot save empty refresh token");

  if (auto s = write_keychain_secret(kAccessTokenAccount, access_token); !s) return s;
  if (auto s = write_keychain_secret(kRefreshTokenAccount, refresh_token); !s) {
    // Never leave a new access token beside an old refresh token.
    (void)delete_keychain_secret(kAccessTokenAccount);
    return s;
  }

  auto store = open_store(app);
  if (!store) return framework::fail(store.error());
  if (has_stray_token_keys(**store)) {
    auto again = open_store(app);
    if (!again) return framework::fail(again.error());
    if (auto s = drop_stray_token_keys(**again); !s) return s;
  }
  framework::out("[Auth] Tokens saved to OS credential store");
  internal::set_tokens(access_token, refresh_token);
  return {};
}

Status save_user(framework::App& app, const User& user) {
  auto store = open_store(app);
  if (!store) return framework::fail(store.error());
  (*store)->set(kUserKey, to_json(user));
  if (auto s = (*store)->save(); !s) return s;
  internal::set_user(user);
  return {};
}

Status clear_auth(framework::App& app) {
  auto store = open_store(app);
  if (!store) return framework::fail(store.error());

  // The refresh token goes only after the access token did; a keyring failure
  // is reported once the store file and memory are clear.
  Status keyring = delete_keychain_secret(kAccessTokenAccount);
  if (keyring) keyring = delete_keychain_secret(kRefreshTokenAccount);

  (*store)->erase(kStrayAccessKey);
  (*store)->erase(kStrayRefreshKey);
  (*store)->erase(kUserKey);
  if (auto s = (*store)->save(); !s) return s;

  update_global_auth_state(AuthState{});
  framework::out("[Auth] Auth data cleared");
  return keyring;
}

}  // namespace auth
