// Between the account state and its persistence, inside src/auth only: the
// steps that change memory and print their line while holding the lock.
#pragma once

#include "auth/auth.h"

namespace auth::internal {

// Stores the loaded state and prints whether it is signed in.
void adopt_loaded_state(const AuthState& state);
void set_tokens(const std::string& access_token, const std::string& refresh_token);
// Prints "[Auth] User saved: <email>".
void set_user(const User& user);

}  // namespace auth::internal
