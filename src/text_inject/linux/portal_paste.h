// Automatic paste under Wayland through the XDG desktop portals: one
// RemoteDesktop + Clipboard session, negotiated at the first preparation,
// reused by every paste, closed after a failed paste and at exit. After a
// paste the session keeps answering requests for the pasted text until the
// desktop reports another clipboard owner (portal_selection.h).
//
// All portal traffic runs on the object's own worker thread (its own
// GMainContext, loop and session-bus connection). Its job queue is the portal
// lock: prepare, paste and shutdown run one at a time, in call order. Every
// public method may be called from any thread and blocks until its job is
// done (shutdown only up to its bound).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "framework/core.h"

namespace text_inject::linux {

struct PortalTimings {
  // Wait for the desktop to report the offered text as the clipboard's owner
  // before Ctrl+V is pressed; a desktop that never reports it gets the keys
  // after this long.
  std::chrono::milliseconds offer_confirmation = std::chrono::seconds(1);
  // Wait for the focused field's clipboard request, from the end of Ctrl+V.
  std::chrono::milliseconds transfer_request = std::chrono::seconds(3);
  // Writing the text into the transfer pipe.
  std::chrono::milliseconds transfer_write = std::chrono::seconds(5);
  // How long shutdown waits for running work and the session's Close.
  std::chrono::milliseconds shutdown = std::chrono::seconds(5);
};

class PortalPaste {
 public:
  explicit PortalPaste(PortalTimings timings = {});
  // Ends waits in progress and joins the worker.
  ~PortalPaste();
  PortalPaste(const PortalPaste&) = delete;
  PortalPaste& operator=(const PortalPaste&) = delete;

  // "xdg-remote-desktop", or the failure message (final for this object).
  framework::Result<std::string> prepare();
  // Offers `text` (already trimmed, not empty) and presses Ctrl+V.
  framework::Status paste(std::string text);
  // Closes a ready session; errors go to standard error. Bounded.
  void shutdown();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The process-wide instance, created at first use and never destroyed (a
// worker stuck on an unanswered portal must not hold up the process's exit).
PortalPaste& portal_paste();
// Null when nothing has used the portals yet.
PortalPaste* portal_paste_if_started();

}  // namespace text_inject::linux
