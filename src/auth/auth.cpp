/*
 * Turns users, styles and account states into JSON and answers the rest of the account interface
 * with fixed results. No state is kept between calls: the getters report an empty, signed-out
 * account and the setters drop their argument. The JSON readers and the save and clear functions
 * return an error text, so a caller has to check each result.
 */
#include "auth/auth.h"

namespace auth {

using framework::json;

json to_json(const User& u) {
  return json{{"id", u.id}, {"email", u.email}, {"name", u.name ? json(*u.name) : json()},
              {"profileImage", u.profile_image ? json(*u.profile_image) : json()}};
}
// Writes three fields only; category, aliases, original name and the two flags are left out.
json to_json(const Style& s) {
  return json{{"id", s.id}, {"name", s.name}, {"prompt", s.prompt}};
}
json to_json(const AuthState& s) {
  // Starting from an array keeps an empty list as [] instead of null.
  json styles = json::array();
  for (const auto& st : s.styles) styles.push_back(to_json(st));
  return json{{"user", s.user ? to_json(*s.user) : json()},
              {"access_token", s.access_token ? json(*s.access_token) : json()},
              {"refresh_token", s.refresh_token ? json(*s.refresh_token) : json()},
              {"styles", styles},
              {"selected_style_id", s.selected_style_id ? json(*s.selected_style_id) : json()}};
}
framework::Result<User> user_from_json(const json&) { return framework::fail("struct User is not available yet"); }
framework::Result<Style> style_from_json(const json&) { return framework::fail("struct Style is not available yet"); }
framework::Result<std::vector<Style>> styles_from_json(const json&) {
  return framework::fail("struct Style is not available yet");
}

AuthState get_auth_state() { return {}; }
bool is_logged_in() { return false; }
std::vector<Style> get_styles() { return {}; }
void set_styles(std::vector<Style>) {}
std::optional<Style> get_selected_style() { return std::nullopt; }
void set_selected_style(std::optional<std::string>) {}
void update_global_auth_state(AuthState) {}

// Succeeds with an empty state and leaves the application untouched, so a caller carries on as
// signed out.
framework::Result<AuthState> load_auth_state(framework::App&) { return AuthState{}; }
framework::Status save_tokens(framework::App&, const std::string&, const std::string&) {
  return framework::fail("save_tokens_cmd is not available yet");
}
framework::Status save_user(framework::App&, const User&) { return framework::fail("save_user_cmd is not available yet"); }
framework::Status clear_auth(framework::App&) { return framework::fail("logout_cmd is not available yet"); }

}  // namespace auth
