#include "framework/acl.h"

#include <algorithm>

#include "zolan_config.gen.h"

namespace framework::acl {

bool command_allowed(std::string_view command, std::string_view window_label, bool local_page) {
  if (!local_page || !glob_match(zolan::config::kCapabilityWindow, window_label)) return false;
  const auto& granted = zolan::config::kCapabilityCommands;
  return std::find(granted.begin(), granted.end(), command) != granted.end();
}

namespace {

// Matches one bracket set at p (p points at '['); advances p past ']'.
// Returns false for an unterminated set, which then matches literally.
bool match_set(std::string_view pat, std::size_t& p, char c, bool& matched) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) { negate = true; ++i; }
  bool any = false;
  bool first = true;
  for (; i < pat.size() && (first || pat[i] != ']'); ++i, first = false) {
    if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
      if (pat[i] <= c && c <= pat[i + 2]) any = true;
      i += 2;
    } else if (pat[i] == c) {
      any = true;
    }
  }
  if (i >= pat.size()) return false;
  matched = any != negate;
  p = i + 1;
  return true;
}

}  // namespace

bool glob_match(std::string_view pat, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pat.size()) {
      char pc = pat[p];
      if (pc == '*') { star_p = p++; star_t = t; continue; }
      if (pc == '?') { ++p; ++t; continue; }
      if (pc == '[') {
        std::size_t next = p;
        bool matched = false;
        if (match_set(pat, next, text[t], matched)) {
          if (matched) { p = next; ++t; continue; }
        } else if (text[t] == '[') {
          ++p; ++t; continue;
        }
      } else if (pc == text[t]) {
        ++p; ++t; continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool url_allowed(std::string_view url, bool names_program) {
  if (names_program) return false;
  for (std::string_view allow : zolan::config::kOpenerScope)
    if (glob_match(allow, url)) return true;
  return false;
}

}  // namespace framework::acl
