/*
 * Writes diagnostic lines to the program's output and appends them, with a millisecond time stamp,
 * to a log file under the home directory. Frontend messages are shortened and startup arguments
 * redacted before they reach log(), which writes whatever it is given. File logging is best
 * effort: a failure is not reported to the caller.
 */
#include "diagnostics/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "framework/core.h"
#include "zolan_config.gen.h"

namespace diagnostics {

namespace {

// Held from creating the directory to closing the file, so threads of this process write their
// entries one after another.
std::mutex LOG_LOCK;

// Counted in bytes, not characters, and without the "..." that marks a cut.
constexpr std::size_t kFrontendLimit = 500;
constexpr std::string_view kCallbackScheme = "talvoro:";
constexpr std::string_view kRedacted = "[redacted callback]";

}  // namespace

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  // Unsigned matters: as negative chars, UTF-8 bytes would pass the `c < 0x20` test and be
  // escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Folds A to Z by hand, so the result does not depend on the locale.
bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> log_path() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  std::filesystem::path p(home);
  p /= "Library";
  p /= "Logs";
  p /= std::string(zolan::config::kIdentifier);
  p /= "desktop.log";
  return p.string();
}

void log(std::string_view message) {
  // Comes first, so the message is still printed when there is no log path or the file cannot be
  // opened.
  framework::out(message);
  auto path = log_path();
  if (!path) return;

  std::lock_guard lock(LOG_LOCK);
  std::error_code ec;
  std::filesystem::path file(*path);
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return;
  }
  // O_APPEND puts each write at the current end of the file, even if another process has added to
  // it; O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock set before 1970 is logged as 0 instead of a negative number.
  const long long ms = since.count() < 0 ? 0 : duration_cast<milliseconds>(since).count();
  std::string entry = std::to_string(ms);
  entry.reserve(entry.size() + message.size() + 2);
  entry.push_back(' ');
  entry.append(message);
  entry.push_back('\n');
  (void)framework::write_all(fd, entry);
  ::close(fd);
}

// Example: in a 600-byte message with a three-byte character at bytes 499 to 501, byte 500 is a
// continuation byte, so the cut moves to 499 and the result is 499 bytes plus "...". Reading
// message[cut] stays in range because longer messages alone get this far.
std::string truncate_frontend_message(std::string_view message) {
  if (message.size() <= kFrontendLimit) return std::string(message);
  std::size_t cut = kFrontendLimit;
  // Step back over UTF-8 continuation bytes so the cut ends on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  std::string out(message.substr(0, cut));
  out += "...";
  return out;
}

void log_frontend(std::string_view message) {
  log("[FrontendDiag] " + truncate_frontend_message(message));
}

// Replaces the whole argument, not just the part after the scheme, and keeps the number and order
// of arguments.
std::vector<std::string> redact_startup_arguments(std::vector<std::string> args) {
  for (auto& a : args)
    if (starts_with_ignore_ascii_case(a, kCallbackScheme)) a = std::string(kRedacted);
  return args;
}

// Quoting each item keeps borders clear: the items a and b, c give ["a", "b, c"].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_string(items[i]);
  }
  out += ']';
  return out;
}

void log_session_start() {
  std::error_code ec;
  std::string exe = "unknown";
  if (auto p = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) exe = p.string();
  // Redaction has to come before log(), which would otherwise store the callback's contents in the
  // file.
  auto args = redact_startup_arguments(framework::process_args());
  std::string cwd = "unknown";
  if (auto p = std::filesystem::current_path(ec); !ec) cwd = p.string();
  log("[Diagnostics] Session start pid=" + std::to_string(::getpid()) + " exe=" + exe + " cwd=" + cwd +
      " args=" + debug_list(args));
}

}  // namespace diagnostics
