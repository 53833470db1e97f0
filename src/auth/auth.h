// Account storage: the process-wide account state (user, tokens, styles and
// the selected style), tokens in the Secret Service keyring, the user in the
// store file "auth.json". UI thread (setup, commands, tray); every operation
// takes the state lock once.
#pragma once

#include <optional>
#include <string>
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

// Persistence. load_auth_state runs once in setup.
framework::Result<AuthState> load_auth_state(framework::App& app);
framework::Status save_tokens(framework::App& app, const std::string& access_token, const std::string& refresh_token);
framework::Status save_user(framework::App& app, const User& user);
framework::Status clear_auth(framework::App& app);

}  // namespace auth
