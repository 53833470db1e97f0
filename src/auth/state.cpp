// AUTH_STATE: the one account state of the process behind its lock. The
// styles and the selection live only here; nothing of them reaches the disk.
#include <mutex>

#include "auth/auth.h"
#include "auth/internal.h"
#include "diagnostics/diagnostics.h"

namespace auth {

namespace {

// `state` is read and written only with `mutex` held.
struct GuardedState {
  std::mutex mutex;
  AuthState state;
};

// Built on first use, which the language makes safe when several threads arrive together.
GuardedState& auth_state() {
  static GuardedState guarded;
  return guarded;
}

// Signed in means both tokens are present; a user record alone does not count. Takes no lock
// itself, so callers must hold it.
bool both_tokens(const AuthState& s) { return s.access_token.has_value() && s.refresh_token.has_value(); }

}  // namespace

// Returns a copy made under the lock; later changes do not reach it.
AuthState get_auth_state() {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  return g.state;
}

bool is_logged_in() {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  return both_tokens(g.state);
}

std::vector<Style> get_styles() {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  return g.state.styles;
}

void set_styles(std::vector<Style> styles) {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  g.state.styles = std::move(styles);
  // Printed under the lock, so lines appear in the order of the changes. The mutex is not
  // recursive: nothing called here may come back into these functions.
  framework::out("[Auth] Styles updated: " + std::to_string(g.state.styles.size()) + " styles loaded");
}

// The selection is an id looked up at each call, so replacing the styles can leave it without a
// match, which gives none. With duplicate ids the first style wins.
std::optional<Style> get_selected_style() {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  if (!g.state.selected_style_id) return std::nullopt;
  for (const auto& s : g.state.styles)
    if (s.id == *g.state.selected_style_id) return s;
  return std::nullopt;
}

void set_selected_style(std::optional<std::string> style_id) {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  g.state.selected_style_id = std::move(style_id);
  // Reads the stored id because `style_id` has been moved from.
  const auto& id = g.state.selected_style_id;
  framework::out("[Auth] Selected style: " + (id ? "Some(" + diagnostics::debug_string(*id) + ")" : std::string("None")));
}

void update_global_auth_state(AuthState state) {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  g.state = std::move(state);
}

namespace internal {

void adopt_loaded_state(const AuthState& state) {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  g.state = state;
  framework::out(std::string("[Auth] Loaded auth state, logged in: ") + (both_tokens(g.state) ? "true" : "false"));
}

// Both tokens change under one lock, so no reader sees a new one beside an old one.
void set_tokens(const std::string& access_token, const std::string& refresh_token) {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  g.state.access_token = access_token;
  g.state.refresh_token = refresh_token;
}

void set_user(const User& user) {
  auto& g = auth_state();
  std::lock_guard lock(g.mutex);
  g.state.user = user;
  framework::out("[Auth] User saved: " + user.email);
}

}  // namespace internal

}  // namespace auth
