// The opener scope's glob, against a plain reference matcher, and the scope
// itself over arbitrary URLs. The first byte splits the rest into pattern
// and text.
#include <glib.h>

#include <string>
#include <vector>

#include "framework/acl.h"
#include "fuzz.h"

namespace {

// Characters as the glob counts them: a byte outside valid UTF-8 is one.
std::u32string characters(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const gunichar c = g_utf8_get_char_validated(s.data() + i, gssize(s.size() - i));
    if (c == gunichar(-1) || c == gunichar(-2)) {
      out.push_back(char32_t(0x110000 + static_cast<unsigned char>(s[i])));
      ++i;
    } else {
      out.push_back(char32_t(c));
      i = std::size_t(g_utf8_next_char(s.data() + i) - s.data());
    }
  }
  return out;
}

// One pattern element: a literal, "?", "*", or a set.
struct Element {
  enum Kind { Literal, Any, Star, Set } kind;
  char32_t literal = 0;
  bool negate = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool matches(char32_t c) const {
    if (kind == Any) return true;
    if (kind == Literal) return c == literal;
    bool in = false;
    for (auto [lo, hi] : ranges) in = in || (lo <= c && c <= hi);
    return in != negate;
  }
};

std::vector<Element> elements(const std::u32string& p) {
  std::vector<Element> out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'*') { out.push_back({Element::Star}); continue; }
    if (p[i] == U'?') { out.push_back({Element::Any}); continue; }
    if (p[i] == U'[') {
      // "[", an optional "!" or "^", at least one member (a leading "]" is one), "]".
      std::size_t j = i + 1;
      Element set{Element::Set};
      if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) { set.negate = true; ++j; }
      bool first = true, closed = false;
      for (; j < p.size(); ++j, first = false) {
        if (p[j] == U']' && !first) { closed = true; break; }
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          set.ranges.push_back({p[j], p[j + 2]});
          j += 2;
        } else {
          set.ranges.push_back({p[j], p[j]});
        }
      }
      if (closed) { out.push_back(set); i = j; continue; }
    }
    out.push_back({Element::Literal, p[i]});
  }
  return out;
}

// Whole-text match by dynamic programming over (element, character).
bool reference_match(std::string_view pattern, std::string_view text) {
  const auto e = elements(characters(pattern));
  const auto t = characters(text);
  std::vector<std::vector<char>> m(e.size() + 1, std::vector<char>(t.size() + 1, 0));
  m[e.size()][t.size()] = 1;
  for (std::size_t i = e.size(); i-- > 0;)
    for (std::size_t j = t.size() + 1; j-- > 0;) {
      if (e[i].kind == Element::Star) m[i][j] = m[i + 1][j] || (j < t.size() && m[i][j + 1]);
      else m[i][j] = j < t.size() && e[i].matches(t[j]) && m[i + 1][j + 1];
    }
  return m[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 512) return 0;
  const std::string_view rest = fuzz::text(data + 1, size - 1);
  const std::size_t split = data[0] % (rest.size() + 1);
  const std::string_view pattern = rest.substr(0, split), text = rest.substr(split);
  fuzz::check(framework::acl::glob_match(pattern, text) == reference_match(pattern, text),
              "the glob agrees with the reference matcher");
  (void)framework::acl::url_allowed(rest, false);
  fuzz::check(!framework::acl::url_allowed(rest, true), "a request naming a program is never admitted");
  return 0;
}
