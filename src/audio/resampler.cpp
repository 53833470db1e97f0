#include "audio/resampler.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>

namespace audio {

namespace {

// The passband is flat up to this fraction of the lower Nyquist frequency and
// the stop band starts at the lower Nyquist frequency itself: 7 and 8 kHz
// when the output is 16 kHz. The filter's transition band sits in between.
constexpr double kPassbandFraction = 7.0 / 8.0;
// The Kaiser window is designed for this much stop-band attenuation, which
// leaves a margin over the 100 dB we need and stays above float's noise floor.
constexpr double kStopbandDb = 120.0;
// FFTW takes int sizes; past this the buffers alone would be hundreds of MB.
constexpr std::size_t kMaxFft = std::size_t(1) << 24;

// Rough cost of one FFTW complex transform of n points (single precision,
// SIMD codelets, FFTW_ESTIMATE plans): per point, one unit per factor 2, the
// factors 3, 5 and 7 cost several times more, odd lengths lose the SIMD pairs,
// and any larger prime goes through a generic O(p) pass. The weights were
// fitted to FFTW's timings on this machine; they pick the fastest length for
// every usual device rate.
double complex_fft_cost(std::size_t n) {
  const std::size_t total = n;
  double per_point = total % 2 == 1 ? 14.0 : 0.0;
  auto stage = [&](std::size_t p, double weight) {
    while (n % p == 0) {
      n /= p;
      per_point += weight;
    }
  };
  stage(2, 1.0);
  stage(3, 5.6);
  stage(5, 6.6);
  stage(7, 11.3);
  for (std::size_t p = 11; n > 1; p += 2) {
    if (p * p > n) p = n;
    stage(p, 2.0 * double(p));
  }
  return double(total) * per_point;
}

// FFTW's planner keeps process-wide state and is not thread-safe: plans are
// made and destroyed under this lock (a capture starts on the UI thread, its
// resampler may die on the capture thread). Executing a plan needs no lock.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct FftwPlanDeleter {
  void operator()(fftwf_plan_s* plan) const {
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(plan);
  }
};
using FftwPlan = std::unique_ptr<fftwf_plan_s, FftwPlanDeleter>;

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
// FFTW's own allocation gives the alignment its SIMD codelets want.
using ComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;
// Zeroed, or null when the memory is not there.
ComplexBuffer complex_buffer(std::size_t n) {
  ComplexBuffer b(fftwf_alloc_complex(n));
  if (b) std::memset(b.get(), 0, n * sizeof(fftwf_complex));
  return b;
}

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 500 && term > 1e-17 * sum; ++k) {
    const double f = x / (2.0 * k);
    term *= f * f;
    sum += term;
  }
  return sum;
}

// The Kaiser window's beta and the shortest filter that reaches kStopbandDb
// over a transition band `transition` wide (cycles per sample).
double kaiser_beta() { return 0.1102 * (kStopbandDb - 8.7); }
std::uint64_t kaiser_taps(double transition) {
  return std::uint64_t(std::ceil((kStopbandDb - 7.95) / (2.285 * 2 * M_PI * transition))) + 1;
}

// A Kaiser-windowed sinc low-pass of `taps` points with its cut-off at
// `cutoff` (cycles per sample), unity gain at DC.
std::vector<double> lowpass(std::size_t taps, double cutoff) {
  std::vector<double> h(taps);
  const double centre = double(taps - 1) / 2;
  const double beta = kaiser_beta();
  const double norm = bessel_i0(beta);
  double sum = 0;
  for (std::size_t i = 0; i < taps; ++i) {
    const double t = double(i) - centre;
    const double r = taps > 1 ? t / centre : 0.0;
    const double window = bessel_i0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / norm;
    const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * t) / (M_PI * t);
    h[i] = sinc * window;
    sum += h[i];
  }
  for (double& v : h) v /= sum;
  return h;
}

// Blocks are real; two of them go through one complex transform pair as the
// real and the imaginary part (the filter is real, so the parts stay apart),
// which costs about what one real transform of a block would.
class FftResampler final : public Resampler {
 public:
  FftResampler(const FftBlocks& blocks, double cutoff, std::size_t chunk_frames, std::size_t channels)
      : blocks_(blocks),
        chunk_frames_(chunk_frames),
        time_in_(complex_buffer(blocks.fft_in)),
        spectrum_in_(complex_buffer(blocks.fft_in)),
        spectrum_out_(complex_buffer(blocks.fft_out)),
        time_out_(complex_buffer(blocks.fft_out)),
        channels_(channels),
        outputs_(channels) {
    if (!time_in_ || !spectrum_in_ || !spectrum_out_ || !time_out_) return;
    {
      std::lock_guard lock(planner_mutex());
      forward_.reset(fftwf_plan_dft_1d(int(blocks.fft_in), time_in_.get(), spectrum_in_.get(), FFTW_FORWARD,
                                       FFTW_ESTIMATE));
      inverse_.reset(fftwf_plan_dft_1d(int(blocks.fft_out), spectrum_out_.get(), time_out_.get(), FFTW_BACKWARD,
                                       FFTW_ESTIMATE));
    }
    if (!forward_ || !inverse_) return;
    // Only bins below the lower Nyquist frequency survive the round trip, on
    // both sides of DC; a Nyquist bin is dropped (the filter is far down
    // there anyway). The bins between stay zero in spectrum_out_.
    kept_bins_ = (std::min(blocks.fft_in, blocks.fft_out) + 1) / 2;
    // Fold both transforms' scaling (FFTW does not normalise) into the
    // filter's spectrum so a bin costs one complex multiply.
    const std::vector<double> h = lowpass(blocks.taps, cutoff);
    const double scale = 1.0 / double(blocks.fft_in);
    for (std::size_t i = 0; i < h.size(); ++i) time_in_[i][0] = float(h[i] * scale);
    fftwf_execute(forward_.get());
    // Kept bins in the order multiply_bins() walks them: DC and up, then the
    // top kept_bins_ - 1 (negative frequencies).
    const std::size_t negative = kept_bins_ - 1;
    filter_ = complex_buffer(kept_bins_ + negative);
    if (!filter_) return;
    std::memcpy(filter_.get(), spectrum_in_.get(), kept_bins_ * sizeof(fftwf_complex));
    std::memcpy(filter_.get() + kept_bins_, spectrum_in_.get() + (blocks.fft_in - negative),
                negative * sizeof(fftwf_complex));
    std::memset(time_in_.get(), 0, blocks.fft_in * sizeof(fftwf_complex));
    for (auto& c : channels_) {
      c.pending.reserve(blocks.block_in + chunk_frames);
      c.overlap.assign(blocks.fft_out + blocks.block_out, 0.0f);
    }
    for (auto& o : outputs_) o.reserve(blocks.block_out * (chunk_frames / blocks.block_in + 2));
    ready_ = true;
  }

  // False when the buffers or FFTW's plans could not be had (the instance is
  // then unusable).
  bool ready() const { return ready_; }

  std::size_t input_frames() const override { return chunk_frames_; }

  framework::Result<std::span<const std::vector<float>>> process(std::span<const std::span<const float>> input) override {
    if (input.size() != channels_.size())
      return framework::fail("Expected " + std::to_string(channels_.size()) + " channels, got " +
                             std::to_string(input.size()));
    for (const auto& ch : input)
      if (ch.size() != chunk_frames_)
        return framework::fail("Expected " + std::to_string(chunk_frames_) + " frames, got " + std::to_string(ch.size()));
    for (std::size_t c = 0; c < channels_.size(); ++c) {
      Channel& ch = channels_[c];
      std::vector<float>& out = outputs_[c];
      out.clear();
      ch.pending.insert(ch.pending.end(), input[c].begin(), input[c].end());
      std::size_t used = 0;
      while (ch.pending.size() - used >= blocks_.block_in) {
        const bool pair = ch.pending.size() - used >= 2 * blocks_.block_in;
        run_blocks(ch.pending.data() + used, pair, ch.overlap, out);
        used += (pair ? 2 : 1) * blocks_.block_in;
      }
      ch.pending.erase(ch.pending.begin(), ch.pending.begin() + std::ptrdiff_t(used));
    }
    return std::span<const std::vector<float>>(outputs_);
  }

 private:
  struct Channel {
    std::vector<float> pending;  // input not yet filling a whole block
    std::vector<float> overlap;  // tails of earlier blocks, fft_out + block_out long
  };

  // y = x * h, bin by bin.
  static void multiply_bins(const fftwf_complex* x, const fftwf_complex* h, fftwf_complex* y, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      y[k][0] = x[k][0] * h[k][0] - x[k][1] * h[k][1];
      y[k][1] = x[k][0] * h[k][1] + x[k][1] * h[k][0];
    }
  }

  // One block, or two consecutive ones when `pair`, in one transform pair.
  void run_blocks(const float* in, bool pair, std::vector<float>& overlap, std::vector<float>& out) {
    const std::size_t n_in = blocks_.fft_in, n_out = blocks_.fft_out, block = blocks_.block_in;
    fftwf_complex* x = time_in_.get();
    if (pair) {
      for (std::size_t i = 0; i < block; ++i) {
        x[i][0] = in[i];
        x[i][1] = in[block + i];
      }
    } else {
      for (std::size_t i = 0; i < block; ++i) {
        x[i][0] = in[i];
        x[i][1] = 0.0f;
      }
    }
    // Past the block the buffer stays zero from construction.
    fftwf_execute(forward_.get());
    // Positive frequencies keep their index; negative ones (the top
    // kept_bins_ - 1 of each spectrum) keep their distance from the top.
    const std::size_t negative = kept_bins_ - 1;
    multiply_bins(spectrum_in_.get(), filter_.get(), spectrum_out_.get(), kept_bins_);
    multiply_bins(spectrum_in_.get() + (n_in - negative), filter_.get() + kept_bins_,
                  spectrum_out_.get() + (n_out - negative), negative);
    fftwf_execute(inverse_.get());
    // Each block's output spans fft_out frames from its start: the second
    // block's starts block_out later. What is complete goes out; the rest
    // waits for the following blocks.
    const fftwf_complex* y = time_out_.get();
    float* acc = overlap.data();
    for (std::size_t i = 0; i < n_out; ++i) acc[i] += y[i][0];
    if (pair)
      for (std::size_t i = 0; i < n_out; ++i) acc[blocks_.block_out + i] += y[i][1];
    const std::size_t done = (pair ? 2 : 1) * blocks_.block_out, size = overlap.size();
    out.insert(out.end(), overlap.begin(), overlap.begin() + std::ptrdiff_t(done));
    std::memmove(acc, acc + done, (size - done) * sizeof(float));
    std::fill(overlap.begin() + std::ptrdiff_t(size - done), overlap.end(), 0.0f);
  }

  FftBlocks blocks_;
  std::size_t chunk_frames_;
  ComplexBuffer time_in_;
  ComplexBuffer spectrum_in_;
  ComplexBuffer spectrum_out_;
  ComplexBuffer time_out_;
  FftwPlan forward_;
  FftwPlan inverse_;
  ComplexBuffer filter_;  // the filter's spectrum at the kept bins
  std::size_t kept_bins_ = 0;
  std::vector<Channel> channels_;
  std::vector<std::vector<float>> outputs_;
  bool ready_ = false;
};

}  // namespace

framework::Result<FftBlocks> fft_blocks(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk_frames,
                                        std::size_t sub_chunks) {
  if (input_rate == 0 || output_rate == 0)
    return framework::fail("Sample rates must be greater than zero, got " + std::to_string(input_rate) + " Hz -> " +
                           std::to_string(output_rate) + " Hz");
  if (chunk_frames == 0 || sub_chunks == 0 || sub_chunks > chunk_frames)
    return framework::fail("Invalid chunking: " + std::to_string(chunk_frames) + " frames in " +
                           std::to_string(sub_chunks) + " sub-chunks");
  const std::uint64_t g = std::gcd(std::uint64_t(input_rate), std::uint64_t(output_rate));
  const std::uint64_t a = input_rate / g, b = output_rate / g;
  const std::uint64_t wanted = (chunk_frames + sub_chunks - 1) / sub_chunks;
  const std::uint64_t k = (wanted + a - 1) / a;
  FftBlocks blocks;
  blocks.block_in = std::size_t(k * a);
  blocks.block_out = std::size_t(k * b);
  // The forward transform must hold a block plus the filter (their linear
  // convolution), and both lengths must stay multiples of the reduced ratio
  // so a block lands on whole output frames. The filter must be long enough
  // for its transition band to fit between the passband edge and the lower
  // Nyquist frequency. Among the lengths up to twice the shortest, take the
  // cheapest pair of transforms.
  const double lower_nyquist = double(std::min(input_rate, output_rate)) / 2;
  const std::uint64_t min_taps = kaiser_taps((1.0 - kPassbandFraction) * lower_nyquist / double(input_rate));
  const std::uint64_t c_min = (k * a + min_taps - 1 + a - 1) / a;
  if (c_min * std::max(a, b) > kMaxFft)
    return framework::fail("Cannot resample " + std::to_string(input_rate) + " Hz to " + std::to_string(output_rate) +
                           " Hz: the rates share too small a factor");
  double best = 0;
  std::uint64_t best_c = 0;
  for (std::uint64_t c = c_min; c <= 2 * c_min && c * std::max(a, b) <= kMaxFft; ++c) {
    const double cost = complex_fft_cost(std::size_t(c * a)) + complex_fft_cost(std::size_t(c * b));
    if (best_c == 0 || cost < best) {
      best = cost;
      best_c = c;
    }
  }
  blocks.fft_in = std::size_t(best_c * a);
  blocks.fft_out = std::size_t(best_c * b);
  // The longest filter whose linear convolution with a block still fits the
  // transform (a longer one narrows the transition band for free), shortened
  // (never below min_taps) until its delay of (taps - 1) / 2 input frames is
  // a whole number of output frames: output frames then sit exactly on input
  // instants.
  const std::uint64_t max_taps = blocks.fft_in - blocks.block_in + 1;
  blocks.taps = std::size_t(max_taps);
  for (std::uint64_t taps = max_taps; taps >= min_taps && taps > 1; --taps) {
    if ((taps - 1) * b % (2 * a) == 0) {
      blocks.taps = std::size_t(taps);
      break;
    }
  }
  return blocks;
}

framework::Result<std::unique_ptr<Resampler>> make_fft_resampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                                                 std::size_t chunk_frames, std::size_t sub_chunks,
                                                                 std::size_t channels) {
  if (channels == 0) return framework::fail("A resampler needs at least one channel");
  auto blocks = fft_blocks(input_rate, output_rate, chunk_frames, sub_chunks);
  if (!blocks) return framework::fail(blocks.error());
  // The cut-off sits in the middle of the transition band; a filter longer
  // than the shortest one leaves room on both sides.
  const double lower_nyquist = double(std::min(input_rate, output_rate)) / 2;
  const double cutoff = (1.0 + kPassbandFraction) / 2 * lower_nyquist / double(input_rate);
  auto resampler = std::make_unique<FftResampler>(*blocks, cutoff, chunk_frames, channels);
  if (!resampler->ready())
    return framework::fail("Cannot resample " + std::to_string(input_rate) + " Hz to " + std::to_string(output_rate) +
                           " Hz: no transform of " + std::to_string(blocks->fft_in) + " points could be set up");
  return std::unique_ptr<Resampler>(std::move(resampler));
}

}  // namespace audio
