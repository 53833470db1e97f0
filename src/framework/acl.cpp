#include "framework/acl.h"

#include <glib.h>

#include <algorithm>
#include <string>

#include "zolan_config.gen.h"

namespace framework::acl {

bool command_allowed(std::string_view command, std::string_view window_label, bool local_page) {
  if (!local_page || !glob_match(zolan::config::kCapabilityWindow, window_label)) return false;
  const auto& granted = zolan::config::kCapabilityCommands;
  return std::find(granted.begin(), granted.end(), command) != granted.end();
}

namespace {

// The glob works on characters: UTF-8 is decoded first, and each byte that
// is not part of a valid sequence stands for itself, as a value no code point
// takes, so that it matches only the same byte.
std::u32string characters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == gunichar(-1) || c == gunichar(-2)) {
      out.push_back(char32_t(0x110000 + static_cast<unsigned char>(*p)));
      ++p;
    } else {
      out.push_back(char32_t(c));
      p = g_utf8_next_char(p);
    }
  }
  return out;
}

// Matches one bracket set at p (p points at '['); advances p past ']'.
// Returns false for an unterminated set, which then matches literally.
bool match_set(const std::u32string& pat, std::size_t& p, char32_t c, bool& matched) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pat.size() && (pat[i] == U'!' || pat[i] == U'^')) { negate = true; ++i; }
  bool any = false;
  bool first = true;
  for (; i < pat.size() && (first || pat[i] != U']'); ++i, first = false) {
    if (i + 2 < pat.size() && pat[i + 1] == U'-' && pat[i + 2] != U']') {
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

bool glob_match(std::string_view pattern, std::string_view subject) {
  const std::u32string pat = characters(pattern);
  const std::u32string text = characters(subject);
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star_p = std::u32string::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pat.size()) {
      const char32_t pc = pat[p];
      if (pc == U'*') { star_p = p++; star_t = t; continue; }
      if (pc == U'?') { ++p; ++t; continue; }
      if (pc == U'[') {
        std::size_t next = p;
        bool matched = false;
        if (match_set(pat, next, text[t], matched)) {
          if (matched) { p = next; ++t; continue; }
        } else if (text[t] == U'[') {
          ++p; ++t; continue;
        }
      } else if (pc == text[t]) {
        ++p; ++t; continue;
      }
    }
    if (star_p == std::u32string::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pat.size() && pat[p] == U'*') ++p;
  return p == pat.size();
}

bool url_allowed(std::string_view url, bool names_program) {
  if (names_program) return false;
  for (std::string_view allow : zolan::config::kOpenerScope)
    if (glob_match(allow, url)) return true;
  return false;
}

}  // namespace framework::acl
