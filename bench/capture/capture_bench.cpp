// The capture pipeline's cost per second of audio, for 48 kHz stereo float
// input in 20 ms buffers, from the device buffer to the "audio-data" JSON
// text; the same path with libsoxr (high quality) in place of our resampler;
// the capture thread's pacing and the bounded hand-off to the UI thread
// (mailbox and the application's UI queue, delivered by the main loop); and
// both resamplers' quality (1 kHz sine SNR, rejection above 8 kHz).
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>

#include "audio/mailbox.h"
#include "audio/pacer.h"
#include "audio/pipeline.h"
#include "audio/resampler.h"
#include "framework/context.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 960;  // 20 ms
constexpr int kBuffersPerSecond = 50;

// Takes every event the way the application does: by value, without waiting.
class DiscardingSink final : public framework::EventSink {
 public:
  framework::Status emit_json(std::string_view, std::string payload) override {
    bytes_ += payload.size();
    benchmark::DoNotOptimize(payload.data());
    return {};
  }
  std::size_t bytes_ = 0;
};

class SoxrResampler final : public audio::Resampler {
 public:
  SoxrResampler(std::uint32_t in, std::uint32_t out) : out_(1) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_ = soxr_create(in, out, 1, &error, &io, &quality, &runtime);
    if (error) std::fprintf(stderr, "soxr: %s\n", error);
  }
  ~SoxrResampler() override { soxr_delete(soxr_); }
  std::size_t input_frames() const override { return audio::RESAMPLER_CHUNK_SIZE; }
  framework::Result<std::span<const std::vector<float>>> process(
      std::span<const std::span<const float>> input) override {
    std::vector<float>& out = out_[0];
    out.resize(4 * input[0].size());
    std::size_t in_done = 0, out_done = 0;
    if (soxr_error_t e = soxr_process(soxr_, input[0].data(), input[0].size(), &in_done, out.data(), out.size(),
                                      &out_done))
      return framework::fail(e);
    out.resize(out_done);
    return std::span<const std::vector<float>>(out_);
  }

 private:
  soxr_t soxr_ = nullptr;
  std::vector<std::vector<float>> out_;
};

using ResamplerFactory = std::function<std::unique_ptr<audio::Resampler>(std::uint32_t)>;

std::unique_ptr<audio::Resampler> ours(std::uint32_t rate) {
  return std::move(*audio::make_fft_resampler(rate, audio::TARGET_SAMPLE_RATE, audio::RESAMPLER_CHUNK_SIZE,
                                              audio::RESAMPLER_SUB_CHUNKS, 1));
}
std::unique_ptr<audio::Resampler> soxr_hq(std::uint32_t rate) {
  return std::make_unique<SoxrResampler>(rate, audio::TARGET_SAMPLE_RATE);
}

// One second of 48 kHz stereo: a few tones a little apart between channels.
std::vector<std::vector<float>> one_second_of_stereo() {
  std::vector<std::vector<float>> buffers(kBuffersPerSecond, std::vector<float>(2 * kFrames));
  for (int b = 0; b < kBuffersPerSecond; ++b)
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = double(b * kFrames + i) / kRate;
      const double left = 0.1 * std::sin(2 * std::numbers::pi * 220 * t) + 0.05 * std::sin(2 * std::numbers::pi * 1250 * t);
      const double right = 0.1 * std::sin(2 * std::numbers::pi * 230 * t) + 0.05 * std::sin(2 * std::numbers::pi * 3100 * t);
      buffers[b][2 * i] = float(left);
      buffers[b][2 * i + 1] = float(right);
    }
  return buffers;
}

// The whole per-buffer path; one iteration is one second of audio, so the
// time per iteration is the cost per second of audio.
void whole_path(benchmark::State& state, ResamplerFactory make) {
  const auto second = one_second_of_stereo();
  DiscardingSink sink;
  auto resampler = audio::make_resampler_state(make(kRate));
  for (auto _ : state)
    for (const auto& buffer : second) audio::process_audio_f32(buffer, 2, resampler, sink);
  state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["json_bytes_per_s"] = double(sink.bytes_) / double(state.iterations());
}

// The resampler alone on 48 kHz mono in 1024-sample chunks, per second of audio.
void resampler_only(benchmark::State& state, ResamplerFactory make) {
  auto r = make(kRate);
  std::vector<float> chunk(audio::RESAMPLER_CHUNK_SIZE);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = float(0.3 * std::sin(0.05 * double(i)));
  const std::span<const float> channel(chunk);
  constexpr int kChunks = 375;  // 8 s of audio: a whole number of chunks
  for (auto _ : state)
    for (int c = 0; c < kChunks; ++c) benchmark::DoNotOptimize(r->process(std::span(&channel, 1)));
  state.counters["x_realtime"] =
      benchmark::Counter(kChunks * double(audio::RESAMPLER_CHUNK_SIZE) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// The capture thread's bookkeeping per buffer: the pacer asked before the
// read and told after it, each with a reading of the monotonic clock.
void pacing(benchmark::State& state) {
  audio::CapturePacer pacer(kRate, 2 * 5 * kFrames, audio::CapturePacer::Clock::now());
  for (auto _ : state)
    for (int b = 0; b < kBuffersPerSecond; ++b) {
      benchmark::DoNotOptimize(pacer.wait_before(kFrames, audio::CapturePacer::Clock::now()));
      pacer.consumed(kFrames, audio::CapturePacer::Clock::now());
    }
  state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The application, built but not run: its UI queue is served by iterating
// the default main context here.
framework::App& bench_app() {
  static std::unique_ptr<framework::App> app = [] {
    auto built = framework::Builder().build(framework::generate_context());
    if (!built) std::abort();
    return std::move(*built);
  }();
  return *app;
}

// One second of the pipeline's events (50 "audio-data" packets of 341 samples,
// 5 levels) through the mailbox into the application's UI queue, and the
// main loop delivering them (nobody listens, so delivery itself is cheap).
void handoff(benchmark::State& state) {
  framework::App& app = bench_app();
  auto mailbox = audio::AudioMailbox::create(app);
  const std::string packet = audio::pcm_json(std::vector<float>(341, 0.123f));
  for (auto _ : state) {
    for (int b = 0; b < kBuffersPerSecond; ++b) {
      if (b % 10 == 0) (void)mailbox->emit_json("audio-level", "-18.25");
      (void)mailbox->emit_json("audio-data", std::string(packet));
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The whole capture-thread path as it runs: pacer, pipeline into the mailbox,
// and the UI queue delivered by the main loop.
void paced_whole_path(benchmark::State& state) {
  framework::App& app = bench_app();
  const auto second = one_second_of_stereo();
  auto resampler = audio::make_resampler_state(ours(kRate));
  auto mailbox = audio::AudioMailbox::create(app);
  audio::CapturePacer pacer(kRate, 2 * 5 * kFrames, audio::CapturePacer::Clock::now());
  for (auto _ : state) {
    for (const auto& buffer : second) {
      benchmark::DoNotOptimize(pacer.wait_before(kFrames, audio::CapturePacer::Clock::now()));
      pacer.consumed(kFrames, audio::CapturePacer::Clock::now());
      audio::process_audio_f32(buffer, 2, resampler, *mailbox);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(whole_path, ours, ours)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(whole_path, soxr_hq, soxr_hq)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(resampler_only, ours, ours)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(resampler_only, soxr_hq, soxr_hq)->Unit(benchmark::kMicrosecond);
BENCHMARK(pacing)->Unit(benchmark::kMicrosecond);
BENCHMARK(handoff)->Unit(benchmark::kMicrosecond);
BENCHMARK(paced_whole_path)->Unit(benchmark::kMicrosecond);

// ---- quality

std::vector<float> resample_tone(const ResamplerFactory& make, double hz, double seconds) {
  auto r = make(kRate);
  std::vector<float> out, chunk(audio::RESAMPLER_CHUNK_SIZE);
  const auto calls = std::size_t(seconds * kRate / double(chunk.size()));
  for (std::size_t c = 0, n = 0; c < calls; ++c) {
    for (auto& x : chunk) x = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(n++) / kRate));
    const std::span<const float> channel(chunk);
    auto o = r->process(std::span(&channel, 1));
    if (o && !o->empty()) out.insert(out.end(), (*o)[0].begin(), (*o)[0].end());
  }
  // Past the start-up transient and the tail.
  const std::size_t skip = 4000;
  return std::vector<float>(out.begin() + skip, out.end() - skip);
}

double sine_snr_db(const std::vector<float>& y, double hz) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double t = 2 * std::numbers::pi * hz * double(i) / audio::TARGET_SAMPLE_RATE;
    const double s = std::sin(t), c = std::cos(t);
    ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double t = 2 * std::numbers::pi * hz * double(i) / audio::TARGET_SAMPLE_RATE;
    const double fit = a * std::sin(t) + b * std::cos(t);
    signal += fit * fit, noise += (y[i] - fit) * (y[i] - fit);
  }
  return 10 * std::log10(signal / noise);
}

// How far below the input's level a tone comes out, in dB.
double rejection_db(const ResamplerFactory& make, double hz) {
  const auto y = resample_tone(make, hz, 2);
  double sum = 0;
  for (float v : y) sum += double(v) * v;
  return -20 * std::log10(std::sqrt(sum / double(y.size())) / (0.5 / std::sqrt(2.0)));
}

struct Quality {
  double snr = 0, rejection_11k = 0, worst_rejection = 1e9, worst_at = 0;
};

Quality measure(const ResamplerFactory& make) {
  Quality q;
  q.snr = sine_snr_db(resample_tone(make, 1000, 4), 1000);
  q.rejection_11k = rejection_db(make, 11000);
  // Finely just above the band edge, where a filter is weakest, then coarser.
  for (double hz = 8000; hz < kRate / 2.0; hz += hz < 8500 ? 20 : 250) {
    const double r = rejection_db(make, hz);
    if (r < q.worst_rejection) q.worst_rejection = r, q.worst_at = hz;
  }
  return q;
}

// Keeps every run's time per benchmark; with --benchmark_repetitions the
// summary takes the median (the machine may be shared).
class Collector final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) real_us_[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  double us(const std::string& name) const {
    auto it = real_us_.find(name);
    if (it == real_us_.end()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::size_t runs(const std::string& name) const {
    auto it = real_us_.find(name);
    return it == real_us_.end() ? 0 : it->second.size();
  }

 private:
  std::map<std::string, std::vector<double>> real_us_;
};

}  // namespace

int main(int argc, char** argv) {
  // The pipeline's few log lines go to a throwaway diagnostics log.
  char home[] = "/tmp/zolan-bench-XXXXXX";
  if (mkdtemp(home)) setenv("HOME", home, 1);
  // One session for every run: its first-buffer and audio-detected lines come once.
  audio::reset_session_counters();
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const double ours_us = collector.us("whole_path/ours"), soxr_us = collector.us("whole_path/soxr_hq");
  const double ours_rs = collector.us("resampler_only/ours") / 8, soxr_rs = collector.us("resampler_only/soxr_hq") / 8;
  const Quality q_ours = measure(ours), q_soxr = measure(soxr_hq);
  std::printf("\nCapture pipeline, 48 kHz stereo float in 20 ms buffers (per second of audio, median of %zu runs)\n",
              collector.runs("whole_path/ours"));
  if (ours_us > 0 && soxr_us > 0) {
    std::printf("  whole path, our resampler : %8.1f us  (%.0fx real time; target >= 500x)\n", ours_us, 1e6 / ours_us);
    std::printf("  whole path, libsoxr HQ    : %8.1f us  (%.0fx real time)\n", soxr_us, 1e6 / soxr_us);
    std::printf("  libsoxr time / ours       : %8.2f     (target >= 1.00)\n", soxr_us / ours_us);
  }
  const double pacing_us = collector.us("pacing"), handoff_us = collector.us("handoff");
  const double paced_us = collector.us("paced_whole_path");
  if (pacing_us > 0 && handoff_us > 0 && paced_us > 0) {
    std::printf("  pacing                    : %8.2f us  (%.0fx real time)\n", pacing_us, 1e6 / pacing_us);
    std::printf("  bounded hand-off to the UI: %8.1f us  (%.0fx real time)\n", handoff_us, 1e6 / handoff_us);
    std::printf("  whole path, paced, handed : %8.1f us  (%.0fx real time; target >= 500x)\n", paced_us,
                1e6 / paced_us);
  }
  if (ours_rs > 0 && soxr_rs > 0)
    std::printf("  resampler alone           : ours %.1f us, libsoxr HQ %.1f us\n", ours_rs, soxr_rs);
  for (const auto& [name, q] : {std::pair{"ours", q_ours}, std::pair{"libsoxr HQ", q_soxr}})
    std::printf("  %-10s 1 kHz SNR %.1f dB (target >= 110), 11 kHz rejection %.1f dB, worst above 8 kHz %.1f dB at "
                "%.0f Hz (target >= 100)\n",
                name, q.snr, q.rejection_11k, q.worst_rejection, q.worst_at);
  std::filesystem::remove_all(home);
  return 0;
}
