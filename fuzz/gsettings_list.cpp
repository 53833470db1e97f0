// The custom-keybinding list as `gsettings get` prints it.
#include "fuzz.h"
#include "hotkey/hotkey.h"

using namespace hotkey::gnome_dbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto paths = parse_path_list(fuzz::text(data, size));
  if (!paths) {
    fuzz::check(!paths.error().empty(), "a refusal says why");
    return 0;
  }
  // Compares parsed lists, not texts, so input spelled differently from print_path_list's output
  // still passes as long as the paths agree.
  auto again = parse_path_list(print_path_list(*paths));
  fuzz::check(again && *again == *paths, "the list we write back reads as the same list");
  return 0;
}
