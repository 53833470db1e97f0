/*
 * Queues events from the emitting threads and hands them to the target sink in batches. An emit
 * appends under the mutex, trims the queue to its limits and posts a delivery unless one is
 * already pending. The delivery takes the whole queue in one swap and sends it on with the mutex
 * released, so emitters don't wait for the target.
 */
#include "audio/mailbox.h"

#include <algorithm>
#include <utility>

#include "audio/pipeline.h"
#include "diagnostics/diagnostics.h"

namespace audio {

namespace {

constexpr std::size_t kMaxWaitingSamples = std::size_t(TARGET_SAMPLE_RATE) * AudioMailbox::kMaxWaitingAudio.count() / 1000;

// An "audio-data" payload holds two JSON numbers per 16 kHz sample.
std::size_t samples_in(std::string_view payload) {
  // Bare brackets hold no sample; "[1,0,2,0]" has three commas, so (3 + 1) / 2 gives 2.
  if (payload.size() <= 2) return 0;
  return (std::size_t(std::count(payload.begin(), payload.end(), ',')) + 1) / 2;
}

}  // namespace

std::shared_ptr<AudioMailbox> AudioMailbox::create(framework::EventSink& target) {
  return std::shared_ptr<AudioMailbox>(new AudioMailbox(target));
}

framework::Status AudioMailbox::emit_json(std::string_view event, std::string payload_json) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    const std::size_t samples = event == "audio-data" ? samples_in(payload_json) : 0;
    waiting_.push_back(Entry{std::string(event), std::move(payload_json), samples});
    waiting_samples_ += samples;
    drop_overflow();
    post = !std::exchange(delivery_posted_, true);
  }
  // One delivery at a time carries everything that waits by then.
  if (post) target_.dispatch([self = shared_from_this()] { self->deliver(); });
  return {};
}

void AudioMailbox::drop_overflow() {
  bool dropped = false;
  while (waiting_samples_ > kMaxWaitingSamples) {
    // The count is the sum over the queued entries, so while it exceeds the limit there is an
    // entry to find.
    auto oldest_audio = std::find_if(waiting_.begin(), waiting_.end(), [](const Entry& e) { return e.samples > 0; });
    waiting_samples_ -= oldest_audio->samples;
    waiting_.erase(oldest_audio);
    dropped = true;
  }
  while (waiting_.size() > kMaxWaitingEvents) {
    waiting_samples_ -= waiting_.front().samples;
    waiting_.pop_front();
    dropped = true;
  }
  if (dropped && !std::exchange(dropping_, true))
    diagnostics::log("[Audio] UI thread is falling behind: dropping the oldest audio events (more than " +
                     std::to_string(kMaxWaitingAudio.count()) + " ms waiting)");
}

void AudioMailbox::deliver() {
  std::deque<Entry> batch;
  {
    // The swap and the flag reset share one lock: an event arriving later sees the flag cleared
    // and posts its own delivery instead of being stranded.
    std::lock_guard lock(mutex_);
    batch.swap(waiting_);
    waiting_samples_ = 0;
    delivery_posted_ = false;
    dropping_ = false;  // caught up: a later overflow is a new episode
  }
  for (Entry& e : batch) {
    auto sent = target_.emit_json(e.event, std::move(e.payload));
    if (!sent && e.samples > 0) report_audio_emit_failure(sent.error());
  }
}

}  // namespace audio
