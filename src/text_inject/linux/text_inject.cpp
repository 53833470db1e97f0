/*
 * Chooses a paste backend on each call: under Wayland the work goes to the shared portal object,
 * otherwise to xdotool child processes. On X11 a window id passes from save_focused_window()
 * through the mutex-guarded previous_window() to restore_focused_window(), so a save must come
 * before a preparation or a restoring paste. The X11 path never hands the text to xdotool; it
 * presses Ctrl+V, and what gets inserted is whatever the clipboard holds at that moment.
 */
#include "text_inject/linux/text_inject.h"

#include <glib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "text_inject/linux/portal_paste.h"
#include "text_inject/linux/xdotool.h"

namespace text_inject::linux {

namespace {

constexpr const char* kWaylandRestoreError =
    "Wayland cannot restore an arbitrary saved target; keep the destination field focused.";
constexpr const char* kNeedsXdotool = "Automatic paste on X11 requires xdotool.";
constexpr const char* kNoTarget = "No X11 window was saved as the paste target.";
// The window manager applies an activation request asynchronously; give it a moment before checking.
constexpr auto kActivationSettle = std::chrono::milliseconds(100);

// PREVIOUS_WINDOW: the X11 window that was active when dictation started,
// exactly as xdotool printed it (trimmed).
struct PreviousWindow {
  std::mutex lock;
  std::optional<std::string> id;
};
// Allocated once and never freed, so no static destructor can take the mutex away from a thread
// still using it during exit.
PreviousWindow& previous_window() {
  static PreviousWindow* p = new PreviousWindow;
  return *p;
}

// Unicode White_Space: the ASCII controls \t..\r, NEL and the separator categories.
bool is_white_space(gunichar c) {
  // GLib classes these as control characters, which the switch below does not accept, so they are
  // tested by value. A no-break space (U+00A0) is a space separator and is trimmed; a zero-width
  // space (U+200B) is a format character and stays.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR: return true;
    default: return false;
  }
}

// `text` must be valid UTF-8 (command arguments are; xdotool output is made valid).
std::string trim_white_space(const std::string& text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Steps back by whole characters, since a blank may take several bytes: U+3000 takes three. If
  // the text was all blanks, begin has already reached end and the result is empty.
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev) prev = begin;
    if (!is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

// No value means xdotool did not start or did not exit with zero. A successful run that printed
// only blanks gives an empty string, so callers must test for both.
std::optional<std::string> active_window() {
  auto r = xdotool::run_captured({"getactivewindow"});
  if (!r.started || !r.exited_zero) return std::nullopt;
  return trim_white_space(r.output);
}

// Writes `*value` only when it returns true; on false the caller's pointer keeps what it had.
bool env_is_unicode(const char* name, const char** value) {
  const char* v = g_getenv(name);
  if (!v || !g_utf8_validate(v, -1, nullptr)) return false;
  *value = v;
  return true;
}

}  // namespace

InjectionCapabilities injection_capabilities() {
  InjectionCapabilities caps;
  // Under Wayland the test stops at the first operand and no xdotool child is started.
  caps.saved_target_paste = !is_wayland() && xdotool_available();
  return caps;
}

framework::json to_json(const InjectionCapabilities& caps) {
  return framework::json{{"platform", caps.platform},
                         {"supportedMethods", framework::json::array({"clipboard"})},
                         {"savedTargetPaste", caps.saved_target_paste},
                         {"manualOutputRequired", caps.manual_output_required}};
}

bool is_wayland() {
  const char* value = nullptr;
  if (env_is_unicode("XDG_SESSION_TYPE", &value) && g_ascii_strcasecmp(value, "wayland") == 0) return true;
  // A session type other than "wayland" does not settle it: with XDG_SESSION_TYPE=x11 and
  // WAYLAND_DISPLAY=wayland-0 the answer is still true.
  return env_is_unicode("WAYLAND_DISPLAY", &value);
}

// Starts a child on each call and caches nothing, so installing or removing xdotool takes effect
// without a restart.
bool xdotool_available() {
  auto r = xdotool::run_captured({"--version"});
  return r.started && r.exited_zero;
}

void save_focused_window(const IsOwnWindow& is_own) {
  auto& saved = previous_window();
  if (is_wayland()) {
    {
      std::lock_guard lock(saved.lock);
      saved.id.reset();
    }
    framework::out("[TextInject] Wayland: preserving the currently focused field");
    return;
  }
  // Queried before the lock is taken, so no other thread waits on the mutex while the child runs.
  auto id = active_window();
  // Our own window is active (the recovery view has the focus): the target
  // saved before it is still where the user's words belong.
  if (id && !id->empty() && is_own && is_own(*id)) return;
  std::lock_guard lock(saved.lock);
  // Cleared first: after a failed or blank query there is no target, and a later restore fails
  // instead of raising an outdated window.
  saved.id.reset();
  if (id && !id->empty()) saved.id = std::move(*id);
}

std::optional<std::pair<int32_t, int32_t>> save_cursor_position() {
  if (is_wayland()) return std::nullopt;
  auto r = xdotool::run_captured({"getmouselocation", "--shell"});
  if (!r.started || !r.exited_zero) return std::nullopt;
  return xdotool::parse_mouse_location(r.output);
}

// Succeeds only when a second query reports the saved window as active, since a zero exit from
// windowactivate alone does not prove it. The saved id stays in place, so the same target can be
// restored again.
framework::Status restore_focused_window() {
  if (is_wayland()) return framework::fail(kWaylandRestoreError);
  std::string id;
  {
    auto& saved = previous_window();
    std::lock_guard lock(saved.lock);
    if (!saved.id) return framework::fail("No previous X11 window was saved");
    // Copied out so that the lock is not held through two child processes and the 100 ms pause.
    id = *saved.id;
  }
  auto activate = xdotool::run_inherited({"windowactivate", id});
  if (!activate.started) return framework::fail("Failed to restore X11 window focus: " + activate.start_error);
  if (!activate.exited_zero) return framework::fail("Failed to activate the saved X11 window");

  std::this_thread::sleep_for(kActivationSettle);

  auto check = xdotool::run_captured({"getactivewindow"});
  if (!check.started) return framework::fail("Failed to verify restored X11 focus: " + check.start_error);
  // Ids are compared as text, so this output needs the same trimming as the saved one:
  // "41943047\n" matches a saved "41943047".
  if (!check.exited_zero || trim_white_space(check.output) != id)
    return framework::fail("X11 could not verify restored window focus");
  return {};
}

framework::Status inject_text_with_focus(const std::string& text, const std::string& method, bool restore_focus) {
  if (method != "clipboard") return framework::fail("Injection method '" + method + "' is not supported on Linux.");
  std::string trimmed = trim_white_space(text);
  // Blank text counts as success before any backend is looked at, so it presses no key and
  // succeeds even without xdotool.
  if (trimmed.empty()) return {};

  if (is_wayland()) {
    if (restore_focus) return framework::fail(kWaylandRestoreError);
    return portal_paste().paste(std::move(trimmed));
  }

  if (!xdotool_available()) return framework::fail(kNeedsXdotool);
  if (restore_focus) {
    if (auto s = restore_focused_window(); !s) return s;
  } else {
    // Checks only that some window is active; which one it is does not matter here.
    auto check = xdotool::run_inherited({"getactivewindow"});
    if (!check.started || !check.exited_zero) return framework::fail("No active X11 paste target could be verified.");
  }

  // --clearmodifiers lifts modifier keys the user still holds, such as those of a hotkey; a held
  // Shift would otherwise turn this into Ctrl+Shift+V.
  auto key = xdotool::run_inherited({"key", "--clearmodifiers", "ctrl+v"});
  if (!key.started) return framework::fail("Failed to send Ctrl+V through xdotool: " + key.start_error);
  if (!key.exited_zero) return framework::fail("xdotool could not send the fixed Ctrl+V gesture.");
  framework::out("[TextInject] X11 paste event sent; insertion unverified");
  return {};
}

framework::Result<std::string> prepare_automatic_paste() {
  if (is_wayland()) return portal_paste().prepare();
  if (!xdotool_available()) return framework::fail(kNeedsXdotool);
  {
    auto& saved = previous_window();
    std::lock_guard lock(saved.lock);
    // Only the presence of an id is checked; a window closed since then shows up as a failure in
    // restore_focused_window().
    if (!saved.id) return framework::fail(kNoTarget);
  }
  return std::string("xdotool");
}

void shutdown_automatic_paste() {
  // Goes through the accessor that may return null, so exiting does not create a portal object
  // just to close it.
  if (PortalPaste* portal = portal_paste_if_started()) portal->shutdown();
}

}  // namespace text_inject::linux
