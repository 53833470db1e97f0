#include "text_inject/linux/text_inject.h"

namespace text_inject::linux {

InjectionCapabilities injection_capabilities() { return {}; }

framework::json to_json(const InjectionCapabilities& caps) {
  return framework::json{{"platform", caps.platform},
                         {"supportedMethods", framework::json::array({"clipboard"})},
                         {"savedTargetPaste", caps.saved_target_paste},
                         {"manualOutputRequired", caps.manual_output_required}};
}

bool is_wayland() { return false; }
bool xdotool_available() { return false; }
void save_focused_window() {}
std::optional<std::pair<int32_t, int32_t>> save_cursor_position() { return std::nullopt; }
framework::Status restore_focused_window() { return framework::fail("not available yet"); }
framework::Status inject_text_with_focus(const std::string&, const std::string&, bool) {
  return framework::fail("inject_text_cmd is not available yet");
}
framework::Result<std::string> prepare_automatic_paste() {
  return framework::fail("prepare_linux_automatic_paste_cmd is not available yet");
}
void shutdown_automatic_paste() {}

}  // namespace text_inject::linux
