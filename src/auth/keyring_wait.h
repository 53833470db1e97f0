// One asynchronous libsecret call run to its end on the calling thread, with
// a bound, inside src/auth only.
//
// A keyring call may show the Secret Service's own unlock prompt and then
// wait for as long as nobody answers it (on a desktop, the user; headless,
// no prompter answers and gnome-keyring dismisses the prompt at once). The
// call runs on a main context of its own, so the caller blocks as with a
// synchronous call; when kBound passes, or the process is asked to end
// (SIGTERM, SIGINT, SIGHUP; the application's own handler still gets the
// signal afterwards), the call is left behind and nobody waits for it any
// more. It is not cancelled: cancelling dismisses the prompt, and
// gnome-keyring 42 crashes when a prompt is dismissed while its dialog is
// up. The dialog stays until its user answers or closes it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>

#include "framework/core.h"

namespace auth::keyring_wait {

inline constexpr std::chrono::seconds kBound{30};

// Why a call was left behind.
enum class Cut { Bound, Signal };

struct Outcome {
  framework::GObjectPtr<GAsyncResult> result;  // none when the call was left behind
  std::optional<Cut> cut;                      // why, then
};

// Starts the call with the completion it must be given.
using Start = std::function<void(GAsyncReadyCallback, gpointer)>;

Outcome run(const Start& start);

}  // namespace auth::keyring_wait
