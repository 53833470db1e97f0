/*
 * Tracks device calls that have not returned and runs posted audio operations one at a time on a
 * lane thread. A process-wide registry under one mutex counts the threads that are out and, per
 * device, the calls given up on. The lane starts its thread on the first post and gives each
 * operation an interruption flag, which a later stop or the closing of the lane raises. Code
 * inside the operation finds that flag through a thread-local pointer.
 */
#include "audio/device_calls.h"

#include <pthread.h>

#include <map>

#include "framework/core.h"

namespace audio::device_calls {

namespace {

// Devices with calls given up on that have not answered, and how many calls'
// threads are out. Never destroyed: such a call may answer while the process
// is already running its exit handlers.
struct Registry {
  std::mutex mutex;
  std::map<std::string, int, std::less<>> out;
  int threads_out = 0;
  std::condition_variable none_out;
};
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Set only while the lane runs an operation; null on other threads, where interrupted() therefore
// returns false.
thread_local std::shared_ptr<detail::Interruption> running_here;

}  // namespace

namespace detail {

std::shared_ptr<Interruption> interruption_here() {
  // Off the lane the caller gets a fresh object that no stop or close can reach.
  return running_here ? running_here : std::make_shared<Interruption>();
}

void stick(const std::optional<std::string>& device) {
  if (!device) return;
  std::lock_guard lock(registry().mutex);
  ++registry().out[*device];
}

void unstick(const std::optional<std::string>& device) {
  if (!device) return;
  std::lock_guard lock(registry().mutex);
  // Two sticks need two unsticks: 2 drops to 1 and the device stays stuck, then 0 erases it.
  // stuck() tests only for presence, so a zero entry must not remain.
  if (auto it = registry().out.find(*device); it != registry().out.end() && --it->second == 0) registry().out.erase(it);
}

void call_began() {
  std::lock_guard lock(registry().mutex);
  ++registry().threads_out;
}

void call_ended() {
  std::lock_guard lock(registry().mutex);
  if (--registry().threads_out == 0) registry().none_out.notify_all();
}

void name_call_thread() { pthread_setname_np(pthread_self(), kCallThreadName); }

}  // namespace detail

bool wait_until_no_calls_out(std::chrono::milliseconds limit) {
  std::unique_lock lock(registry().mutex);
  return registry().none_out.wait_for(lock, limit, [] { return registry().threads_out == 0; });
}

bool stuck(const std::string& device) {
  std::lock_guard lock(registry().mutex);
  return registry().out.contains(device);
}

bool interrupted() {
  if (!running_here) return false;
  std::lock_guard lock(running_here->mutex);
  return running_here->interrupted;
}

void Lane::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    waiting_.clear();  // their replies are never settled: nobody is left to read them
    if (running_) running_->interrupt();
  }
  cv_.notify_all();
  // Joined with mutex_ released, because run() needs it to finish its operation and see closing_.
  if (thread_.joinable()) thread_.join();
}

void Lane::post(Role role, std::function<void()> operation) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    const std::uint64_t seq = ++posted_;
    if (role == Role::Stop) {
      // With a start at 1, a stop at 2 and a start at 3, run() interrupts the first start (2 > 1)
      // but not the second.
      last_stop_ = seq;
      if (running_ && running_role_ == Role::Start) running_->interrupt();
    }
    waiting_.push_back(Item{role, seq, std::move(operation)});
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        framework::err(std::string("[Audio] Could not start the audio thread: ") + e.what());
        // thread_ is still not joinable, so the next post tries again.
        waiting_.clear();
        return;
      }
    }
  }
  cv_.notify_all();
}

void Lane::run() {
  pthread_setname_np(pthread_self(), "audio-lane");
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
      if (closing_) return;
      item = std::move(waiting_.front());
      waiting_.pop_front();
      running_ = std::make_shared<detail::Interruption>();
      running_role_ = item.role;
      // A stop posted after this start while it waited its turn.
      if (item.role == Role::Start && last_stop_ > item.seq) running_->interrupt();
      running_here = running_;
    }
    try {
      item.operation();
    } catch (const std::exception& e) {
      framework::err(std::string("[Audio] Audio operation failed: ") + e.what());
    }
    // post() and close() read running_ under this mutex, so it must be held while the pointer is
    // cleared.
    std::lock_guard lock(mutex_);
    running_here.reset();
    running_.reset();
  }
}

}  // namespace audio::device_calls
