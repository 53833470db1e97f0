#include "framework/core.h"

#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace framework {

namespace {
// Static initialisation runs on the thread that runs main(), which becomes the UI thread.
const std::thread::id g_ui_thread = std::this_thread::get_id();
}  // namespace

bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

namespace {

// The code unit of a "\uXXXX" escape starting at `at`, or none.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = g_ascii_xdigit_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + unsigned(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A text with every lone surrogate escape replaced by "\uFFFD", or none when
// there is nothing to replace. Outside a string a backslash is no JSON at
// all, so escapes can be walked without tracking where strings begin: the
// parser refuses such a text whatever this does to it.
std::optional<std::string> repair_lone_surrogates(std::string_view text) {
  std::optional<std::string> repaired;
  for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    auto unit = unicode_escape(text, i);
    if (!unit) {
      i += 2;  // a one-character escape: the quote or backslash it holds ends nothing
      continue;
    }
    if (is_high_surrogate(*unit)) {
      auto next = unicode_escape(text, i + 6);
      if (next && is_low_surrogate(*next)) {
        i += 12;  // a whole pair
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      if (!repaired) repaired.emplace(text);
      repaired->replace(i, 6, "\\uFFFD");  // same length: positions stay valid
    }
    i += 6;
  }
  return repaired;
}

// The library's own tree builder, stopped at the first array or object past
// `max_depth`: a deep text is refused before the deep part of its tree exists
// (copying, printing and destroying a value recurse once per level).
class DepthBoundBuilder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<json>;
  DepthBoundBuilder(json& root, std::size_t max_depth) : dom_(root, /*allow_exceptions=*/false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool key(json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    return dom_.parse_error(at, token, e);
  }

 private:
  bool deeper() { return ++depth_ <= max_depth_; }
  Dom dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<json> parse_json(std::string_view text, std::size_t max_depth) {
  const std::optional<std::string> repaired = repair_lone_surrogates(text);
  const std::string_view source = repaired ? std::string_view(*repaired) : text;
  json value;
  DepthBoundBuilder builder(value, max_depth);
  if (!json::sax_parse(source.begin(), source.end(), &builder)) return std::nullopt;
  return value;
}

namespace {

void write_line(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  (void)write_all(fd, line);
}

}  // namespace

void out(std::string_view line) { write_line(STDOUT_FILENO, line); }
void err(std::string_view line) { write_line(STDERR_FILENO, line); }

std::vector<std::string> process_args() {
  // The kernel's copy of argv: NUL-separated, exactly as the program was started.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace framework
