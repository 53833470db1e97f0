// An EventSink that keeps every event it is given, from any thread, and can
// refuse one event name to exercise the emit-failure paths.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"

namespace audio::testing {

struct Event {
  std::string name;
  std::string payload;
};

class RecordingSink final : public framework::EventSink {
 public:
  framework::Status emit_json(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (event == refused_) return framework::fail("event channel closed");
    events_.push_back(Event{std::string(event), std::move(payload_json)});
    return {};
  }
  void refuse(std::string event) {
    std::lock_guard lock(mutex_);
    refused_ = std::move(event);
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::string refused_;
};

// The 16-bit samples of an "audio-data" payload (a JSON array of bytes, low byte first).
inline std::vector<std::int16_t> pcm_samples(const std::string& payload) {
  const auto bytes = framework::json::parse(payload);
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(std::int16_t(bytes[i].get<unsigned>() | (bytes[i + 1].get<unsigned>() << 8)));
  return out;
}

}  // namespace audio::testing
