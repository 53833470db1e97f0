// Holds a capture stream to real time. Some devices deliver frames as fast as
// they are read (ALSA's "null", a file plugin reading a plain file): read at
// full speed they would flood everything downstream of capture with hours of
// audio per minute. The capture thread asks the pacer before every read and
// waits as long as it says.
//
// A device that keeps its own time is never held back: the pacer allows a
// hundredth more than the nominal rate (far beyond any sound card's clock
// error or the system clock's slewing) and a burst of two device buffers (a
// capture thread that was held up drains the device's backlog at once).
//
// One pacer per stream, used only by its capture thread; the time is passed
// in, so it does no clock reading of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace audio {

class CapturePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `rate`: the stream's frames per second; `burst`: the frames that may be
  // read back to back, at least one read's worth.
  CapturePacer(std::uint32_t rate, std::size_t burst, Clock::time_point start);

  // How long to wait before `frames` more may be read; zero when they may be
  // read now.
  Clock::duration wait_before(std::size_t frames, Clock::time_point now);
  // `frames` were read at `now`.
  void consumed(std::size_t frames, Clock::time_point now);

  // The allowance over the nominal rate.
  static constexpr double kRateTolerance = 1.01;

 private:
  void refill(Clock::time_point now);

  double frames_per_ns_;
  double burst_;
  double allowance_;  // frames that may be read now; never above burst_
  Clock::time_point last_;
};

}  // namespace audio
