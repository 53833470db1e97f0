// ALSA calls that may never return, made with a bound, and the lane the audio
// operations run on so that none of them ever holds the UI thread.
//
// alsa-lib's file plugin opens its infile with a blocking open() whatever
// mode the PCM is opened in, and a sound server that hangs holds its ALSA
// plugin the same way: any open, enumeration or close may wait for good.
// call() runs one such call on a thread of its own while the caller waits
// for it, up to kBound and no longer than an interruption of the lane
// operation it belongs to (a stop for a start, the program's exit for any).
// A call given up on keeps its thread, which ends whenever ALSA lets it; what
// it returns then is released on that thread, and nothing waits for it. A
// device with such a call still out counts as stuck. Every call's thread is
// named kCallThreadName and counts as out until it has let go of all the call
// held, so that what a process is left with once no call is out can be told
// from a call that was still ending (wait_until_no_calls_out).
//
// Lane: the audio operations run on one thread of their own, one at a time,
// in the order they were posted; post() may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace audio::device_calls {

inline constexpr std::chrono::seconds kBound{3};
// What /proc and a debugger show for a call's thread (at most 15 bytes).
inline constexpr const char* kCallThreadName = "audio-call";

enum class GaveUp { Deadline, Interrupted };

namespace detail {

// What one lane operation's calls wait under; completions notify it too.
struct Interruption {
  void interrupt() {
    std::lock_guard lock(mutex);
    interrupted = true;
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool interrupted = false;
};

// The running lane operation's interruption, or a fresh one off the lane.
std::shared_ptr<Interruption> interruption_here();

// A call about `device` was given up on / has answered after that.
void stick(const std::optional<std::string>& device);
void unstick(const std::optional<std::string>& device);

// A call's thread is starting / has let go of everything of its call.
void call_began();
void call_ended();
// Names the calling thread kCallThreadName.
void name_call_thread();

}  // namespace detail

// Runs `fn` (an ALSA call about `device`, or about no device in particular)
// and returns what it returned, or why it was given up on.
template <class Fn>
auto call(std::optional<std::string> device, Fn fn) -> std::expected<std::invoke_result_t<Fn&>, GaveUp> {
  using T = std::invoke_result_t<Fn&>;
  struct Slot {
    std::optional<std::string> device;
    std::optional<T> value;
    bool given_up = false;
  };
  const std::shared_ptr<detail::Interruption> wait = detail::interruption_here();
  {
    std::lock_guard lock(wait->mutex);
    if (wait->interrupted) return std::unexpected(GaveUp::Interrupted);
  }
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  auto slot = std::make_shared<Slot>();
  slot->device = std::move(device);
  auto work = [wait, slot, fn = std::optional<Fn>(std::move(fn))]() mutable {
    std::optional<T> result;
    result.emplace((*fn)());
    bool late = false;
    {
      std::lock_guard lock(wait->mutex);
      late = slot->given_up;
      if (!late) {
        slot->value.emplace(std::move(*result));
        wait->cv.notify_all();
      }
    }
    // A late answer and whatever the call was handed go here, on this thread,
    // never on a caller that has moved on; only then is the device free again.
    result.reset();
    fn.reset();
    if (late) detail::unstick(slot->device);
  };
  // Shared so that the call can still run here when no thread can be had.
  auto shared = std::make_shared<decltype(work)>(std::move(work));
  detail::call_began();
  try {
    std::thread([shared]() mutable {
      detail::name_call_thread();
      (*shared)();
      shared.reset();  // whatever the call holds goes before it stops counting as out
      detail::call_ended();
    }).detach();
  } catch (const std::system_error&) {
    (*shared)();  // no thread to spare: the call runs here, unbounded
    detail::call_ended();
  }
  std::unique_lock lock(wait->mutex);
  wait->cv.wait_until(lock, deadline, [&] { return slot->value.has_value() || wait->interrupted; });
  if (slot->value) return std::move(*slot->value);
  slot->given_up = true;
  detail::stick(slot->device);
  return std::unexpected(wait->interrupted ? GaveUp::Interrupted : GaveUp::Deadline);
}

// Whether a call about `device` was given up on and has not answered yet.
bool stuck(const std::string& device);

// Waits until no call's thread is out, given up on or not, for `limit` at
// most; whether none is. Any thread.
bool wait_until_no_calls_out(std::chrono::milliseconds limit);

// Whether the lane operation running on this thread has been interrupted
// (false off the lane).
bool interrupted();

class Lane {
 public:
  // A stop interrupts every start posted before it, running or waiting.
  enum class Role { Other, Start, Stop };

  Lane() = default;
  ~Lane() { close(); }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Does nothing once the lane is closed.
  void post(Role role, std::function<void()> operation);
  // Interrupts the running operation, drops those still waiting, and waits
  // for the lane's thread to end; later posts are dropped too. Not from an
  // operation on the lane.
  void close();

 private:
  struct Item {
    Role role;
    std::uint64_t seq;
    std::function<void()> operation;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> waiting_;
  std::thread thread_;
  bool closing_ = false;
  std::uint64_t posted_ = 0;
  std::uint64_t last_stop_ = 0;  // sequence number of the latest stop posted
  Role running_role_ = Role::Other;
  std::shared_ptr<detail::Interruption> running_;
};

}  // namespace audio::device_calls
