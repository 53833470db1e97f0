// The capture thread's events on their way to the UI thread. Capture is paced
// to real time, but a UI thread that falls behind (a long command, a busy
// page) must not make the events waiting for it grow without bound. Two
// bounds, each reported with one log line per episode that names it:
//   time:  at most kMaxWaitingAudio of "audio-data" waits; past that the
//          oldest audio goes;
//   count: past kMaxWaitingEvents waiting events (a UI thread stuck for
//          minutes, the levels piling up) every waiting "audio-level" but the
//          newest goes, and then, if need be, the oldest audio.
// Nothing else is ever dropped: "audio-silence-warning", "audio-detected"
// and whatever else is emitted through the mailbox arrive, in their order
// among what is kept, however long the UI thread was away.
//
// emit_json may be called from any thread and never waits; the events reach
// the target sink through its dispatch, in the order they were emitted.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.h"

namespace audio {

class AudioMailbox final : public framework::EventSink, public std::enable_shared_from_this<AudioMailbox> {
 public:
  static constexpr std::chrono::milliseconds kMaxWaitingAudio{2000};
  static constexpr std::size_t kMaxWaitingEvents = 1024;

  // `target` must outlive every dispatch the mailbox hands it.
  static std::shared_ptr<AudioMailbox> create(framework::EventSink& target);

  framework::Status emit_json(std::string_view event, std::string payload_json) override;
  // From now on nothing reaches the target, not even what waits already: for
  // a stream that could not be closed in time, and at the program's exit.
  void close();

  AudioMailbox(const AudioMailbox&) = delete;
  AudioMailbox& operator=(const AudioMailbox&) = delete;

 private:
  struct Entry {
    std::string event;
    std::string payload;
    std::size_t samples;  // of "audio-data"; 0 for the other events
  };

  explicit AudioMailbox(framework::EventSink& target) : target_(target) {}
  enum class Bound { Time, Count };
  void drop_overflow();                        // mutex_ held
  void erase(std::deque<Entry>::iterator at);  // mutex_ held
  void report(Bound bound);                    // mutex_ held; once per bound and episode
  void deliver();                              // where the target delivers

  framework::EventSink& target_;
  std::mutex mutex_;
  std::deque<Entry> waiting_;
  std::size_t waiting_samples_ = 0;
  bool delivery_posted_ = false;
  bool closed_ = false;
  // Per bound: an episode of drops began and the UI thread has not caught up.
  bool dropping_time_ = false;
  bool dropping_count_ = false;
};

}  // namespace audio
