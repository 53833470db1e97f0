/*
 * Meters reads with an allowance of frames that grows with elapsed time up to the burst and
 * shrinks by what was read. A wait is the time the missing frames take to accrue.
 */
#include "audio/pacer.h"

#include <algorithm>
#include <cmath>

namespace audio {

CapturePacer::CapturePacer(std::uint32_t rate, std::size_t burst, Clock::time_point start)
    : frames_per_ns_(double(rate) * kRateTolerance * 1e-9),
      burst_(double(std::max<std::size_t>(burst, 1))),
      allowance_(burst_),
      last_(start) {}

void CapturePacer::refill(Clock::time_point now) {
  if (now <= last_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count();
  allowance_ = std::min(burst_, allowance_ + double(elapsed) * frames_per_ns_);
  last_ = now;
}

CapturePacer::Clock::duration CapturePacer::wait_before(std::size_t frames, Clock::time_point now) {
  refill(now);
  // Capped at the burst, because the allowance never grows past it.
  const double missing = std::min(double(frames), burst_) - allowance_;
  if (missing <= 0 || frames_per_ns_ <= 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(std::int64_t(std::ceil(missing / frames_per_ns_))));
}

void CapturePacer::consumed(std::size_t frames, Clock::time_point now) {
  refill(now);
  // May go below zero; that debt lengthens the next wait.
  allowance_ -= double(frames);
}

}  // namespace audio
