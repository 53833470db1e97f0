// Our FFT resampler: its block lengths, its exact long-run rate, its quality
// (sine SNR, flat passband, stop-band rejection) at the rates devices really
// use, and that it may be made and dropped on several threads at once.
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace {

constexpr std::size_t kChunk = 1024;

std::unique_ptr<audio::Resampler> make(std::uint32_t rate) {
  auto r = audio::make_fft_resampler(rate, 16000, kChunk, 2, 1);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? std::move(*r) : nullptr;
}

// Feeds `seconds` of a sine through one resampler, chunk by chunk.
std::vector<float> resample_sine(std::uint32_t rate, double hz, double amplitude, double seconds) {
  auto r = make(rate);
  std::vector<float> out, chunk(kChunk);
  const std::size_t calls = std::size_t(seconds * rate / kChunk);
  for (std::size_t c = 0, n = 0; c < calls; ++c) {
    for (auto& x : chunk) x = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(n++) / rate));
    const std::span<const float> channel(chunk);
    auto o = r->process(std::span(&channel, 1));
    EXPECT_TRUE(o.has_value());
    out.insert(out.end(), (*o)[0].begin(), (*o)[0].end());
  }
  return out;
}

// The output's steady part, past the filter's start-up and the end.
std::span<const float> steady(const std::vector<float>& y) {
  const std::size_t skip = 4000;
  return std::span(y).subspan(skip, y.size() - 2 * skip);
}

// Signal-to-noise ratio against the best-fitting sine of frequency `hz`.
double sine_snr_db(std::span<const float> y, double hz) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double t = 2 * std::numbers::pi * hz * double(i) / 16000, s = std::sin(t), c = std::cos(t);
    ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double t = 2 * std::numbers::pi * hz * double(i) / 16000;
    const double fit = a * std::sin(t) + b * std::cos(t);
    signal += fit * fit;
    noise += (y[i] - fit) * (y[i] - fit);
  }
  return 10 * std::log10(signal / noise);
}

double rms(std::span<const float> y) {
  double sum = 0;
  for (float v : y) sum += double(v) * v;
  return std::sqrt(sum / double(y.size()));
}

struct Geometry {
  std::uint32_t rate;
  std::size_t block_in, block_out;
};

class Blocks : public ::testing::TestWithParam<Geometry> {};

TEST_P(Blocks, EveryCallReturnsTheBlocksItCompletedAndTheRateIsExact) {
  const auto [rate, block_in, block_out] = GetParam();
  auto r = make(rate);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->input_frames(), kChunk);
  std::vector<float> chunk(kChunk, 0.1f);
  const std::span<const float> channel(chunk);
  std::size_t in = 0, out = 0;
  for (int call = 0; call < 500; ++call) {
    auto o = r->process(std::span(&channel, 1));
    ASSERT_TRUE(o.has_value());
    ASSERT_EQ(o->size(), 1u);
    const std::size_t blocks_before = in / block_in;
    in += kChunk;
    EXPECT_EQ((*o)[0].size(), (in / block_in - blocks_before) * block_out) << "call " << call;
    out += (*o)[0].size();
  }
  // Whole blocks only: the output is exactly 16000/rate of the input, less
  // what waits for the next block.
  EXPECT_EQ(out, in / block_in * block_out);
  EXPECT_EQ(std::uint64_t(block_out) * rate, std::uint64_t(block_in) * 16000);
}

INSTANTIATE_TEST_SUITE_P(Rates, Blocks,
                         ::testing::Values(Geometry{48000, 513, 171}, Geometry{44100, 882, 320},
                                           Geometry{96000, 516, 86}, Geometry{32000, 512, 256},
                                           Geometry{8000, 512, 1024}, Geometry{22050, 882, 640}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

class Quality : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Quality, SineComesThroughCleanAndAtFullLevel) {
  const auto y = resample_sine(GetParam(), 1000, 0.5, 3);
  EXPECT_GE(sine_snr_db(steady(y), 1000), 110.0);
  EXPECT_NEAR(rms(steady(y)), 0.5 / std::sqrt(2.0), 1e-4);
}

TEST_P(Quality, PassbandIsFlatToSevenKilohertz) {
  for (double hz : {100.0, 3000.0, 7000.0}) {
    const auto y = resample_sine(GetParam(), hz, 0.5, 1);
    EXPECT_NEAR(20 * std::log10(rms(steady(y)) / (0.5 / std::sqrt(2.0))), 0.0, 0.1) << hz << " Hz";
  }
}

TEST_P(Quality, EverythingAboveEightKilohertzIsRejected) {
  const std::uint32_t rate = GetParam();
  for (double hz : {8000.0, 8100.0, 9000.0, 11000.0, 15000.0, 20000.0, 23900.0}) {
    if (hz >= rate / 2.0) continue;
    const auto y = resample_sine(rate, hz, 0.5, 1);
    EXPECT_LE(20 * std::log10(rms(steady(y)) / (0.5 / std::sqrt(2.0))), -100.0) << hz << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Quality, ::testing::Values(48000u, 44100u, 96000u, 32000u),
                         [](const auto& info) { return std::to_string(info.param); });

// Going up from 8 kHz the band is 0-4 kHz: flat to 3.5 kHz, and no image of
// a tone above 4 kHz (it would count as noise against the fitted sine).
TEST(Upsampling, TonesFrom8kHzComeThroughCleanAndFlat) {
  for (double hz : {100.0, 1000.0, 3500.0}) {
    const auto y = resample_sine(8000, hz, 0.5, 2);
    EXPECT_GE(sine_snr_db(steady(y), hz), 110.0) << hz << " Hz";
    EXPECT_NEAR(20 * std::log10(rms(steady(y)) / (0.5 / std::sqrt(2.0))), 0.0, 0.1) << hz << " Hz";
  }
}

// Captures start on the UI thread while another stream's resampler may be
// going away on its capture thread: making and dropping resamplers must be
// safe from several threads at once, and each must still work.
TEST(ResamplerThreads, MadeAndDroppedOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (std::uint32_t rate : {48000u, 44100u, 96000u, 32000u})
    threads.emplace_back([rate, &failures] {
      for (int i = 0; i < 20; ++i) {
        auto r = audio::make_fft_resampler(rate, 16000, kChunk, 2, 1);
        if (!r) {
          ++failures;
          continue;
        }
        std::vector<float> chunk(kChunk, 0.25f);
        const std::span<const float> channel(chunk);
        std::size_t frames = 0;
        float last = 0;
        for (int call = 0; call < 8; ++call) {
          auto o = (*r)->process(std::span(&channel, 1));
          if (!o || o->size() != 1) {
            ++failures;
            break;
          }
          frames += (*o)[0].size();
          if (!(*o)[0].empty()) last = (*o)[0].back();
        }
        // A constant input settles to itself.
        if (frames == 0 || std::fabs(last - 0.25f) > 1e-4f) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ResamplerErrors, ImpossibleRatesAreRefusedWithAReason) {
  for (auto [in, out] : {std::pair{0u, 16000u}, std::pair{48000u, 0u}}) {
    auto r = audio::make_fft_resampler(in, out, kChunk, 2, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Sample rates must be greater than zero, got " + std::to_string(in) + " Hz -> " +
                             std::to_string(out) + " Hz");
  }
  // Rates sharing no usable factor would need a transform of billions of points.
  EXPECT_FALSE(audio::make_fft_resampler(4294967291u, 16000, kChunk, 2, 1).has_value());
}

TEST(ResamplerErrors, ChunkOfTheWrongLengthIsRefused) {
  auto r = make(48000);
  std::vector<float> short_chunk(1000);
  const std::span<const float> channel(short_chunk);
  auto o = r->process(std::span(&channel, 1));
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error(), "Expected 1024 frames, got 1000");
}

}  // namespace
