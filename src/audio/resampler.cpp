#include "audio/resampler.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

namespace audio {

namespace {

// The band edge sits at this fraction of the lower Nyquist frequency: the
// filter's transition band fits between it and the Nyquist frequency.
constexpr double kPassbandFraction = 0.95;
// kissfft takes int sizes; past this the tables alone would be hundreds of MB.
constexpr std::size_t kMaxFft = std::size_t(1) << 24;

// Rough cost of one kissfft complex transform of n points: each stage costs
// about log2(radix) per point for kissfft's radix-4, 2, 3 and 5 butterflies;
// any other prime p goes through its O(p) generic butterfly, which dominates
// when a large one remains (the weights were fitted to kissfft's timings).
double complex_fft_cost(std::size_t n) {
  double per_point = 0;
  auto stage = [&](std::size_t p, double weight) {
    while (n % p == 0) {
      n /= p;
      per_point += weight;
    }
  };
  const std::size_t total = n;
  stage(4, 2.0);
  stage(2, 1.2);
  stage(3, 1.7);
  stage(5, 2.5);
  for (std::size_t p = 7; n > 1; p += 2) {
    if (p * p > n) p = n;
    stage(p, double(p));
  }
  return double(total) * per_point;
}

struct KissFftrDeleter {
  void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};
using KissFftr = std::unique_ptr<kiss_fftr_state, KissFftrDeleter>;

// A windowed-sinc low-pass of `taps` points with its cut-off at `cutoff`
// (cycles per sample), Blackman-Harris window, unity gain at DC.
std::vector<double> lowpass(std::size_t taps, double cutoff) {
  std::vector<double> h(taps);
  const double centre = double(taps - 1) / 2;
  const double span = double(taps - 1);
  double sum = 0;
  for (std::size_t i = 0; i < taps; ++i) {
    const double t = double(i) - centre;
    const double x = 2 * M_PI * double(i) / span;
    const double window = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * t) / (M_PI * t);
    h[i] = sinc * window;
    sum += h[i];
  }
  for (double& v : h) v /= sum;
  return h;
}

class FftResampler final : public Resampler {
 public:
  FftResampler(const FftBlocks& blocks, double cutoff, std::size_t chunk_frames, std::size_t channels)
      : blocks_(blocks),
        chunk_frames_(chunk_frames),
        forward_(kiss_fftr_alloc(int(blocks.fft_in), 0, nullptr, nullptr)),
        inverse_(kiss_fftr_alloc(int(blocks.fft_out), 1, nullptr, nullptr)),
        time_in_(blocks.fft_in),
        spectrum_in_(blocks.fft_in / 2 + 1),
        spectrum_out_(blocks.fft_out / 2 + 1),
        time_out_(blocks.fft_out),
        channels_(channels),
        outputs_(channels) {
    // Only bins below the lower Nyquist frequency survive the round trip; the
    // Nyquist bin itself is dropped (the filter is far down there anyway).
    kept_bins_ = std::min(blocks.fft_in, blocks.fft_out) / 2;
    // Fold both transforms' scaling (kissfft does not normalise) into the
    // filter's spectrum so a block costs one complex multiply per kept bin.
    const std::vector<double> h = lowpass(blocks.taps, cutoff);
    std::vector<float> padded(blocks.fft_in, 0.0f);
    const double scale = 1.0 / double(blocks.fft_in);
    for (std::size_t i = 0; i < h.size(); ++i) padded[i] = float(h[i] * scale);
    std::vector<kiss_fft_cpx> hs(blocks.fft_in / 2 + 1);
    kiss_fftr(forward_.get(), padded.data(), hs.data());
    filter_.assign(hs.begin(), hs.begin() + std::ptrdiff_t(kept_bins_));
    for (auto& c : channels_) {
      c.pending.reserve(blocks.block_in + chunk_frames);
      c.overlap.assign(blocks.fft_out, 0.0f);
    }
    for (auto& o : outputs_) o.reserve(2 * blocks.block_out * (chunk_frames / blocks.block_in + 2));
  }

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
        run_block(ch.pending.data() + used, ch.overlap, out);
        used += blocks_.block_in;
      }
      ch.pending.erase(ch.pending.begin(), ch.pending.begin() + std::ptrdiff_t(used));
    }
    return std::span<const std::vector<float>>(outputs_);
  }

 private:
  struct Channel {
    std::vector<float> pending;  // input not yet filling a whole block
    std::vector<float> overlap;  // tails of earlier blocks, fft_out long
  };

  void run_block(const float* in, std::vector<float>& overlap, std::vector<float>& out) {
    std::memcpy(time_in_.data(), in, blocks_.block_in * sizeof(float));
    std::fill(time_in_.begin() + std::ptrdiff_t(blocks_.block_in), time_in_.end(), 0.0f);
    kiss_fftr(forward_.get(), time_in_.data(), spectrum_in_.data());
    for (std::size_t k = 0; k < kept_bins_; ++k) {
      const kiss_fft_cpx x = spectrum_in_[k];
      const kiss_fft_cpx h = filter_[k];
      spectrum_out_[k].r = x.r * h.r - x.i * h.i;
      spectrum_out_[k].i = x.r * h.i + x.i * h.r;
    }
    for (std::size_t k = kept_bins_; k < spectrum_out_.size(); ++k) spectrum_out_[k] = {0.0f, 0.0f};
    kiss_fftri(inverse_.get(), spectrum_out_.data(), time_out_.data());
    // The block's output spans fft_out frames; the first block_out are now
    // complete, the rest wait for the following blocks.
    const std::size_t n = blocks_.fft_out;
    for (std::size_t i = 0; i < n; ++i) overlap[i] += time_out_[i];
    out.insert(out.end(), overlap.begin(), overlap.begin() + std::ptrdiff_t(blocks_.block_out));
    std::memmove(overlap.data(), overlap.data() + blocks_.block_out, (n - blocks_.block_out) * sizeof(float));
    std::fill(overlap.begin() + std::ptrdiff_t(n - blocks_.block_out), overlap.end(), 0.0f);
  }

  FftBlocks blocks_;
  std::size_t chunk_frames_;
  KissFftr forward_;
  KissFftr inverse_;
  std::vector<kiss_fft_cpx> filter_;
  std::size_t kept_bins_ = 0;
  std::vector<float> time_in_;
  std::vector<kiss_fft_cpx> spectrum_in_;
  std::vector<kiss_fft_cpx> spectrum_out_;
  std::vector<float> time_out_;
  std::vector<Channel> channels_;
  std::vector<std::vector<float>> outputs_;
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
  // (so a block lands on whole output frames) and even (real transforms).
  // The filter is at least a block long, and long enough for its transition
  // band (the window's main lobe, 4 bins either side for Blackman-Harris) to
  // fit between the band edge and the lower Nyquist frequency. Among the
  // lengths up to twice the shortest, take the cheapest.
  const double lower_nyquist = double(std::min(input_rate, output_rate)) / 2;
  const auto lobe_taps =
      std::uint64_t(std::ceil(4.0 * double(input_rate) / ((1.0 - kPassbandFraction) * lower_nyquist)));
  const std::uint64_t min_taps = std::max<std::uint64_t>(k * a, lobe_taps);
  const std::uint64_t c_min = (k * a + min_taps - 1 + a - 1) / a;
  if (c_min * std::max(a, b) > kMaxFft)
    return framework::fail("Cannot resample " + std::to_string(input_rate) + " Hz to " + std::to_string(output_rate) +
                           " Hz: the rates share too small a factor");
  double best = 0;
  std::uint64_t best_c = 0;
  for (std::uint64_t c = c_min; c <= 2 * c_min; ++c) {
    if ((c * a) % 2 != 0 || (c * b) % 2 != 0 || c * std::max(a, b) > kMaxFft) continue;
    const double cost = complex_fft_cost(std::size_t(c * a / 2)) + complex_fft_cost(std::size_t(c * b / 2));
    if (best_c == 0 || cost < best) {
      best = cost;
      best_c = c;
    }
  }
  if (best_c == 0)
    return framework::fail("Cannot resample " + std::to_string(input_rate) + " Hz to " + std::to_string(output_rate) +
                           " Hz: no transform length fits");
  blocks.fft_in = std::size_t(best_c * a);
  blocks.fft_out = std::size_t(best_c * b);
  // The longest filter whose linear convolution with a block still fits the
  // transform, shortened (never below min_taps) until its delay of
  // (taps - 1) / 2 input frames is a whole number of output frames: output
  // frames then sit exactly on input instants.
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
  // fft_blocks leaves room for the whole transition band below the lower
  // Nyquist frequency; the min() only guards that reasoning.
  const double lower_nyquist = double(std::min(input_rate, output_rate)) / 2;
  const double half_lobe = 4.0 * double(input_rate) / double(blocks->taps);
  const double cutoff = std::min(kPassbandFraction * lower_nyquist, lower_nyquist - half_lobe) / double(input_rate);
  return std::unique_ptr<Resampler>(new FftResampler(*blocks, cutoff, chunk_frames, channels));
}

}  // namespace audio
