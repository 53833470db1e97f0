// Shortcut texts from the page: the global-shortcut component's parser and
// the GNOME binding table.
#include "framework/components/global_shortcut.h"
#include "fuzz.h"
#include "hotkey/hotkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  auto accelerator = framework::components::parse_accelerator(text);
  if (accelerator) {
    fuzz::check(accelerator->keysym != 0, "a parsed shortcut names a key");
  } else {
    fuzz::check(accelerator.error().starts_with("Invalid shortcut \""), "a refusal names the shortcut");
  }
  auto gnome = hotkey::gnome_dbus::accelerator_to_gsettings(text);
  if (gnome) fuzz::check(gnome->starts_with('<'), "a GNOME binding starts with its modifiers");
  return 0;
}
