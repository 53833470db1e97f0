// The page's permissions: which framework commands the capability grants and
// which URLs the opener may open. Pure functions over the generated config.
#pragma once

#include <string_view>

namespace framework::acl {

// A framework command ("plugin:window|set_size") is allowed when the
// capability grants it, the calling window matches and the page is local.
bool command_allowed(std::string_view command, std::string_view window_label, bool local_page);

// Glob over the whole text: "*" any run (also "/"), "?" one character,
// "[...]" one character of the set ("[?]" is a literal "?"). Characters are
// UTF-8 (a byte outside a valid sequence counts as one). Case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text);

// Deny entries first (there are none), then the allow entries in order. A
// request that names an opener program is refused.
bool url_allowed(std::string_view url, bool names_program);

}  // namespace framework::acl
