/*
 * Queues events from the emitting thread and hands them to the target in batches through its
 * dispatch. An emit appends under mutex_, trims the queue to its two bounds, and posts a delivery
 * only if none is pending. The delivery takes the whole queue in one swap and emits it with the
 * mutex released, so emitters wait only for short critical sections.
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
  // An empty array "[]" has no comma to count but would still come out right only by rounding;
  // "[1,2,3,4]" has three commas, so (3 + 1) / 2 = 2 samples.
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
    if (closed_) return {};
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

void AudioMailbox::erase(std::deque<Entry>::iterator at) {
  waiting_samples_ -= at->samples;
  waiting_.erase(at);
}

void AudioMailbox::drop_overflow() {
  const auto is_audio = [](const Entry& e) { return e.samples > 0; };
  while (waiting_samples_ > kMaxWaitingSamples) {
    // The search cannot miss: waiting_samples_ is the sum over the queue, so a positive total
    // means some entry has samples.
    erase(std::find_if(waiting_.begin(), waiting_.end(), is_audio));
    report(Bound::Time);
  }
  if (waiting_.size() <= kMaxWaitingEvents) return;
  // A level only says how loud it is now: the newest one stands for all.
  const auto is_level = [](const Entry& e) { return e.event == "audio-level"; };
  if (const auto newest = std::find_if(waiting_.rbegin(), waiting_.rend(), is_level); newest != waiting_.rend()) {
    const auto keep = std::prev(newest.base());
    std::deque<Entry> kept;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
      if (it == keep || !is_level(*it)) kept.push_back(std::move(*it));
    if (kept.size() < waiting_.size()) report(Bound::Count);
    // Levels carry 0 samples, so waiting_samples_ stays right without going through erase().
    waiting_.swap(kept);
  }
  while (waiting_.size() > kMaxWaitingEvents) {
    auto oldest_audio = std::find_if(waiting_.begin(), waiting_.end(), is_audio);
    if (oldest_audio == waiting_.end()) break;  // only events that are never dropped are left
    erase(oldest_audio);
    report(Bound::Count);
  }
}

void AudioMailbox::report(Bound bound) {
  bool& dropping = bound == Bound::Time ? dropping_time_ : dropping_count_;
  if (std::exchange(dropping, true)) return;
  const std::string limit = bound == Bound::Time ? std::to_string(kMaxWaitingAudio.count()) + " ms waiting"
                                                 : std::to_string(kMaxWaitingEvents) + " events waiting";
  diagnostics::log("[Audio] UI thread is falling behind: dropping the oldest audio events (more than " + limit + ")");
}

void AudioMailbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  waiting_.clear();
  waiting_samples_ = 0;
}

void AudioMailbox::deliver() {
  std::deque<Entry> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(waiting_);
    waiting_samples_ = 0;
    // Cleared under the same lock as the swap: an event queued after it posts a new delivery
    // instead of being stranded.
    delivery_posted_ = false;
    // Caught up: a later overflow is a new episode.
    dropping_time_ = false;
    dropping_count_ = false;
  }
  for (Entry& e : batch) {
    auto sent = target_.emit_json(e.event, std::move(e.payload));
    if (!sent && e.samples > 0) report_audio_emit_failure(sent.error());
  }
}

}  // namespace audio
