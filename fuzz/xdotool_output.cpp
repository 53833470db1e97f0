// What `xdotool getmouselocation --shell` prints.
#include <string>

#include "fuzz.h"
#include "text_inject/linux/xdotool.h"

using text_inject::linux::xdotool::parse_mouse_location;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(fuzz::text(data, size));
  auto position = parse_mouse_location(output);
  if (!position) return 0;
  fuzz::check(output.find("X=") != std::string::npos && output.find("Y=") != std::string::npos, "both lines present");
  // Only the two numbers are printed back, so whatever else the input carried is gone: a position
  // of 12 and 34 becomes "X=12\nY=34\n", and parsing that must give the same pair again.
  const std::string printed = "X=" + std::to_string(position->first) + "\nY=" + std::to_string(position->second) + "\n";
  fuzz::check(parse_mouse_location(printed) == position, "the position reads back");
  return 0;
}
