// Account storage: the process-wide account state (user, tokens, styles and
// the selected style), tokens in the Secret Service keyring, the user in the
// store file "auth.json". UI thread (setup, commands, tray); every state
// operation takes the state lock once, and the lock is never held across a
// keyring or store call. Keyring calls and store saves block the caller; a
// keyring call that waits for the keyring's unlock prompt gives up after a
// bound (keyring_wait.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace auth {

struct User {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> profile_image;
};

struct Style {
  std::string id;
  std::string name;
  std::string prompt;
  std::optional<std::string> category;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::string> original_name;
  bool is_default = false;
  bool is_system_template = false;
};

// Both tokens, built only when both were found.
struct StoredTokens {
  std::string access_token;
  std::string refresh_token;
};

struct AuthState {
  std::optional<User> user;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::vector<Style> styles;
  std::optional<std::string> selected_style_id;
};

// JSON forms: every key written in declaration order, absent as null.
framework::json to_json(const User& user);
framework::json to_json(const Style& style);
framework::json to_json(const AuthState& state);
// Reading accepts an object (unknown keys ignored) or an array of the field
// values; the error text names the field or the expected type.
framework::Result<User> user_from_json(const framework::json& value);
framework::Result<Style> style_from_json(const framework::json& value);
framework::Result<std::vector<Style>> styles_from_json(const framework::json& value);

AuthState get_auth_state();
bool is_logged_in();
std::vector<Style> get_styles();
void set_styles(std::vector<Style> styles);
std::optional<Style> get_selected_style();
void set_selected_style(std::optional<std::string> style_id);
void update_global_auth_state(AuthState state);

// Keyring entries are (service, account) pairs; the secret is the token text unchanged.
inline constexpr const char* kKeyringService = "com.talvoro.desktop.auth";
inline constexpr const char* kAccessTokenAccount = "access-token";
inline constexpr const char* kRefreshTokenAccount = "refresh-token";
// The store file (in the application's data directory) and its keys.
inline constexpr const char* kStoreName = "auth.json";

// True when `text` is empty or holds only Unicode White_Space characters.
bool is_blank(std::string_view text);

// Connects to the Secret Service and keeps it as the process's default store.
framework::Status install_default_keyring_store();
// The once-per-process keyring set-up; its failure is kept and returned for good.
framework::Status ensure_keyring_store();
// None for a missing entry or a blank secret.
framework::Result<std::optional<std::string>> read_keychain_secret(const std::string& account);
framework::Status write_keychain_secret(const std::string& account, const std::string& secret);
// A missing entry counts as deleted.
framework::Status delete_keychain_secret(const std::string& account);

// Persistence. load_auth_state runs once in setup.
framework::Result<AuthState> load_auth_state(framework::App& app);
framework::Status save_tokens(framework::App& app, const std::string& access_token, const std::string& refresh_token);
framework::Status save_user(framework::App& app, const User& user);
framework::Status clear_auth(framework::App& app);

}  // namespace auth
