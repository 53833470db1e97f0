// The page's diagnostic messages (cut at 500 bytes) and the start-up
// argument list of the session-start line.
#include <glib.h>

#include "diagnostics/diagnostics.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message = fuzz::text(data, size);
  const std::string cut = diagnostics::truncate_frontend_message(message);
  if (message.size() <= 500) {
    fuzz::check(cut == message, "a short message is whole");
  } else {
    fuzz::check(cut.ends_with("..."), "a cut message is marked");
    // Drops the three-byte marker, so the limit of 500 applies to the kept text and the whole
    // result may reach 503 bytes.
    const std::string_view kept = std::string_view(cut).substr(0, cut.size() - 3);
    fuzz::check(kept.size() <= 500 && message.starts_with(kept), "the cut keeps a prefix of at most 500 bytes");
    // A UTF-8 character takes up to four bytes, so backing up to a boundary loses at most three:
    // one starting at offset 497 and ending at 501 leaves 497. Input that is not valid UTF-8, or
    // holds a NUL, skips this check.
    if (g_utf8_validate_len(message.data(), message.size(), nullptr))
      fuzz::check(kept.size() >= 497 && g_utf8_validate_len(kept.data(), kept.size(), nullptr),
                  "text is cut on a character boundary");
  }

  // The same bytes as an argument list, one argument a line.
  std::vector<std::string> args;
  // The "<=" keeps a last empty argument: "a\n" gives "a" and "", and empty input gives one empty
  // argument.
  for (std::size_t start = 0; start <= message.size();) {
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    args.emplace_back(message.substr(start, end - start));
    start = end + 1;
  }
  const auto redacted = diagnostics::redact_startup_arguments(args);
  fuzz::check(redacted.size() == args.size(), "no argument added or lost");
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Eight is the length of the scheme with its colon, matched in either ASCII case.
    const bool callback = args[i].size() >= 8 && g_ascii_strncasecmp(args[i].c_str(), "talvoro:", 8) == 0;
    fuzz::check(redacted[i] == (callback ? std::string("[redacted callback]") : args[i]), "exactly the callbacks are masked");
  }
  const std::string line = diagnostics::debug_list(redacted);
  fuzz::check(line.starts_with('[') && line.ends_with(']'), "a list in brackets");
  // Unsigned, because bytes of 0x80 and above could be negative as plain char and fail the lower
  // bound.
  for (unsigned char c : line) fuzz::check(c >= 0x20 && c != 0x7f, "no control character reaches the log line");
  return 0;
}
