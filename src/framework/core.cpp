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

}  // namespace

std::optional<json> parse_json(std::string_view text, std::size_t max_depth) {
  // One pass ahead of the parser: it measures the nesting (so that a deep
  // text is refused before any tree is built) and finds lone surrogate
  // escapes, which the parser would refuse. Outside valid JSON the pass may
  // miscount, but then the parser refuses the text anyway.
  std::string repaired;  // a copy only when an escape is replaced
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        auto unit = unicode_escape(text, i);
        if (!unit) {
          ++i;  // a one-character escape: the quote or backslash it holds ends nothing
          continue;
        }
        if (is_high_surrogate(*unit)) {
          auto next = unicode_escape(text, i + 6);
          if (next && is_low_surrogate(*next)) {
            i += 11;  // a whole pair
            continue;
          }
        }
        if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
          if (repaired.empty()) repaired.assign(text);
          repaired.replace(i, 6, "\\uFFFD");  // same length: positions stay valid
        }
        i += 5;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return std::nullopt;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  std::string_view source = repaired.empty() ? text : std::string_view(repaired);
  json value = json::parse(source.begin(), source.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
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
