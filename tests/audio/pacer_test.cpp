// The capture pacer on a simulated clock: devices that keep their own time
// (exactly, a little fast, in bursts) are never held back; devices that
// deliver whatever is asked are held to real time, also after a stall.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "audio/pacer.h"

namespace {

using audio::CapturePacer;
using Clock = CapturePacer::Clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kPeriod = 960;        // 20 ms
constexpr std::size_t kBuffer = 5 * kPeriod;  // what the capture layer asks ALSA for
constexpr std::size_t kBurst = 2 * kBuffer;

struct Reading {
  std::uint64_t frames = 0;
  Clock::duration held{};  // time the pacer made the reader wait
  Clock::duration elapsed{};
};

// A device whose frames become available on its own clock: `ratio` times the
// nominal rate, handed over `chunk` frames at a time, to a reader that comes
// only every `reader_every` (a busy capture thread) and then reads a period
// at a time for as long as there is something.
Reading device_with_own_clock(double ratio, std::size_t chunk, Clock::duration reader_every, Clock::duration length) {
  const Clock::time_point start{};
  CapturePacer pacer(kRate, kBurst, start);
  Reading run;
  auto available_at = [&](Clock::time_point t) {
    const double produced = std::chrono::duration<double>(t - start).count() * kRate * ratio;
    return std::uint64_t(produced / double(chunk)) * chunk;
  };
  for (Clock::time_point now = start; now - start < length; now += reader_every) {
    for (;;) {
      const std::uint64_t ready = available_at(now) - run.frames;
      if (ready == 0) break;
      const auto wait = pacer.wait_before(kPeriod, now);
      run.held += wait;
      const std::size_t got = std::size_t(std::min<std::uint64_t>(ready, kPeriod));
      pacer.consumed(got, now + wait);
      run.frames += got;
    }
  }
  return run;
}

// A device that delivers every read at once (ALSA's "null"); the reader reads
// a period whenever the pacer lets it.
Reading device_without_clock(Clock::duration length, Clock::duration stall_at = Clock::duration::max(),
                         Clock::duration stall = {}) {
  const Clock::time_point start{};
  CapturePacer pacer(kRate, kBurst, start);
  Reading run;
  Clock::time_point now = start;
  bool stalled = false;
  while (now - start < length) {
    if (!stalled && now - start >= stall_at) {
      now += stall;
      stalled = true;
    }
    const auto wait = pacer.wait_before(kPeriod, now);
    now += wait;
    run.held += wait;
    pacer.consumed(kPeriod, now);
    run.frames += kPeriod;
  }
  run.elapsed = now - start;
  return run;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct OwnClockCase {
  const char* name;
  double ratio;
  std::size_t chunk;
  Clock::duration reader_every;
  Clock::duration length;
};

class OwnClock : public ::testing::TestWithParam<OwnClockCase> {};

TEST_P(OwnClock, IsNeverHeldBack) {
  const auto& c = GetParam();
  const Reading run = device_with_own_clock(c.ratio, c.chunk, c.reader_every, c.length);
  EXPECT_EQ(run.held, Clock::duration::zero());
  // Every frame the device made was read.
  EXPECT_NEAR(double(run.frames), seconds(c.length) * kRate * c.ratio, double(kBuffer));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OwnClock,
    ::testing::Values(OwnClockCase{"Exact", 1.0, kPeriod, 20ms, 60s},
                      // A sound card's crystal plus the system clock's slewing, for an hour.
                      OwnClockCase{"HalfAPercentFastForAnHour", 1.005, kPeriod, 20ms, 3600s},
                      // USB delivers a millisecond at a time; the reader wakes per period.
                      OwnClockCase{"MillisecondPackets", 1.0, kRate / 1000, 20ms, 60s},
                      // A capture thread held up for a whole device buffer at a time.
                      OwnClockCase{"ReaderLateByABuffer", 1.0, kPeriod, 100ms, 60s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoClock, IsHeldToRealTime) {
  const Reading run = device_without_clock(10s);
  const double audio = double(run.frames) / kRate;
  EXPECT_LE(audio, seconds(run.elapsed) * CapturePacer::kRateTolerance + double(kBurst + kPeriod) / kRate);
  EXPECT_GE(audio, seconds(run.elapsed));
}

TEST(NoClock, CatchesUpAfterAStallByNoMoreThanABurst) {
  const Reading steady = device_without_clock(10s);
  const Reading stalled = device_without_clock(10s, 3s, 5s);
  // Five seconds without reading buy a burst, not five seconds of audio: five
  // seconds of reading give five seconds of audio, a burst at the start and
  // one after the stall (and the period that crosses the end).
  EXPECT_LE(double(stalled.frames) / kRate,
            5.0 * CapturePacer::kRateTolerance + double(2 * kBurst + kPeriod) / kRate);
  EXPECT_LT(stalled.frames, steady.frames);
}

TEST(NoClock, WaitsOnlyForWhatIsMissing) {
  const Clock::time_point start{};
  CapturePacer pacer(kRate, kBurst, start);
  EXPECT_EQ(pacer.wait_before(kPeriod, start), Clock::duration::zero());
  pacer.consumed(kBurst, start);
  const auto wait = pacer.wait_before(kPeriod, start);
  EXPECT_NEAR(seconds(wait), double(kPeriod) / (kRate * CapturePacer::kRateTolerance), 1e-6);
  EXPECT_EQ(pacer.wait_before(kPeriod, start + wait), Clock::duration::zero());
}

}  // namespace
