// Text injection: pasting finished text into the application that had the
// focus. X11: the saved window is restored and Ctrl+V sent with xdotool.
// Wayland: a RemoteDesktop + Clipboard portal session offers the text and
// presses Ctrl+V.
//
// Blocking operations (inject, prepare, shutdown) run on async workers or, for
// shutdown, on the UI thread at exit; the rest are quick UI-thread calls that
// wait for one xdotool child each. Under Wayland, inject and prepare wait for
// the portal client's own worker thread (portal_paste.h), which serialises
// them; shutdown waits for it at most 5 s.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "framework/core.h"

namespace text_inject::linux {

struct InjectionCapabilities {
  std::string platform = "linux";
  bool saved_target_paste = false;
  bool manual_output_required = false;
};
InjectionCapabilities injection_capabilities();
framework::json to_json(const InjectionCapabilities& caps);

bool is_wayland();
bool xdotool_available();
// Saves the active X11 window as the paste target. A window `is_own` names
// (the program's own) never becomes the target: a dictation started from the
// recovery view keeps the application the user was in before it.
using IsOwnWindow = std::function<bool(const std::string& id)>;
void save_focused_window(const IsOwnWindow& is_own = {});
std::optional<std::pair<int32_t, int32_t>> save_cursor_position();
framework::Status restore_focused_window();

// Blocking: call from an async worker.
framework::Status inject_text_with_focus(const std::string& text, const std::string& method, bool restore_focus);
// Blocking: the prepared backend's name ("xdotool", "xdg-remote-desktop") or a failure message.
// On X11 it fails without a saved target: the paste would have nowhere to go.
framework::Result<std::string> prepare_automatic_paste();
// Blocking, bounded: closes a ready portal session at exit.
void shutdown_automatic_paste();

}  // namespace text_inject::linux
