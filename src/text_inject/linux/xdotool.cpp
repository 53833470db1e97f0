/*
 * Runs xdotool as a child process through GLib, waits for it to end, and reads a pointer position
 * out of the text it printed. Both public run functions share one helper and differ only in where
 * the child's output goes. A failed start and a failed exit come back as fields of the result;
 * parsing works on a plain string and needs no process.
 */
#include "text_inject/linux/xdotool.h"

#include <gio/gio.h>

#include <charconv>
#include <limits>
#include <string_view>

#include "framework/core.h"

namespace text_inject::linux::xdotool {

namespace {

Outcome run(const std::vector<std::string>& args, bool capture) {
  // These pointers borrow from `args`, and the closing null marks the end for GLib. No shell is
  // involved, so spaces and quotes need no escaping.
  std::vector<const char*> argv;
  argv.push_back("xdotool");
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  Outcome outcome;
  const auto flags = capture ? GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)
                             : G_SUBPROCESS_FLAGS_NONE;
  framework::GErrorOut err;
  auto proc = framework::adopt(g_subprocess_newv(argv.data(), flags, err.out()));
  if (!proc) {
    outcome.start_error = err.message();
    return outcome;
  }
  outcome.started = true;

  if (capture) {
    GBytes* out_raw = nullptr;
    GBytes* err_raw = nullptr;
    framework::GErrorOut comm_err;
    // Drains both pipes together, so a child that writes much to standard error cannot stall on a
    // full pipe.
    g_subprocess_communicate(proc.get(), nullptr, nullptr, &out_raw, &err_raw, comm_err.out());
    framework::BytesPtr out(out_raw), error_bytes(err_raw);
    if (out) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(out.get(), &size));
      framework::GCharPtr valid(g_utf8_make_valid(data ? data : "", gssize(size)));
      outcome.output = valid.get();
    }
    // GLib gives an exit status only after the child has been waited for, which a failed read may
    // leave undone.
    if (comm_err) g_subprocess_wait(proc.get(), nullptr, nullptr);
  } else {
    g_subprocess_wait(proc.get(), nullptr, nullptr);
  }
  // A child ended by a signal has failed, whatever its status word says.
  outcome.exited_zero = g_subprocess_get_if_exited(proc.get()) && g_subprocess_get_exit_status(proc.get()) == 0;
  return outcome;
}

// A decimal signed 32-bit integer: an optional sign, then only ASCII digits, in range.
std::optional<int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t magnitude = 0;
  const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int32_t>::max();
  for (char c : text) {
    magnitude = magnitude * 10 + (c - '0');
    // Checked after each digit, so no length of input overflows 64 bits: 2147483648 is refused,
    // -2147483648 passes.
    if (magnitude > limit) return std::nullopt;
  }
  return int32_t(negative ? -magnitude : magnitude);
}

// A line whose value does not parse is passed over, and a later one with the same key may still
// match.
std::optional<int32_t> find_value(const std::vector<std::string_view>& lines, std::string_view key) {
  for (auto line : lines) {
    if (!line.starts_with(key)) continue;
    if (auto v = parse_i32(line.substr(key.size()))) return v;
  }
  return std::nullopt;
}

}  // namespace

Outcome run_captured(const std::vector<std::string>& args) { return run(args, true); }
Outcome run_inherited(const std::vector<std::string>& args) { return run(args, false); }

std::optional<std::pair<int32_t, int32_t>> parse_mouse_location(const std::string& output) {
  std::vector<std::string_view> lines;
  std::string_view rest(output);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // The lines may come in any order: "Y=-5\r\nX=640" gives {640, -5}. One missing coordinate voids
  // both.
  auto x = find_value(lines, "X=");
  auto y = find_value(lines, "Y=");
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

}  // namespace text_inject::linux::xdotool
