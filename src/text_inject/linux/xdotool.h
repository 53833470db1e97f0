// The external xdotool program, one child process per use, found on the
// executable search path each time and started with an argument vector.
// Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace text_inject::linux::xdotool {

struct Outcome {
  bool started = false;
  std::string start_error;  // the system's text when the process could not be started
  bool exited_zero = false;
  std::string output;       // standard output, only when captured (UTF-8, invalid bytes replaced)
};

// Standard output and error captured (the error is discarded).
Outcome run_captured(const std::vector<std::string>& args);
// Standard output and error go to this program's own.
Outcome run_inherited(const std::vector<std::string>& args);

// The "X=..."/"Y=..." lines of `getmouselocation --shell`.
std::optional<std::pair<int32_t, int32_t>> parse_mouse_location(const std::string& output);

}  // namespace text_inject::linux::xdotool
