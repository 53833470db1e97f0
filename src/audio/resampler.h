// Synchronous resampling with a fixed input chunk: every call takes the same
// number of frames per channel and returns whatever output is ready.
//
// `Resampler` is the interface the capture pipeline calls (tests and the
// benchmark put their own behind it); `make_fft_resampler` builds ours, an
// FFT overlap-add resampler over FFTW (single precision). One instance is
// used by one thread at a time; instances may be made and destroyed on any
// thread (FFTW's planner is serialised inside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "framework/core.h"

namespace audio {

class Resampler {
 public:
  virtual ~Resampler() = default;
  // Frames per channel that every call to process() takes.
  virtual std::size_t input_frames() const = 0;
  // `input` holds one span per channel, each exactly input_frames() long.
  // Returns one output vector per channel (any length, also empty), valid
  // until the next call; or the reason the chunk was refused.
  virtual framework::Result<std::span<const std::vector<float>>> process(
      std::span<const std::span<const float>> input) = 0;
};

// The block geometry our FFT resampler settles on for a pair of rates.
struct FftBlocks {
  std::size_t block_in = 0;   // input frames consumed per block
  std::size_t block_out = 0;  // output frames produced per block
  std::size_t fft_in = 0;     // forward complex transform length (input rate)
  std::size_t fft_out = 0;    // inverse complex transform length (output rate)
  std::size_t taps = 0;       // low-pass filter length, at the input rate
};

// An overlap-add resampler: the input is cut into blocks of `block_in`
// frames; each is low-pass filtered and resampled in one FFT round trip and
// overlap-added into the output (two blocks of a call share a round trip).
// About `chunk_frames / sub_chunks` frames per block, rounded up to a whole
// multiple of the rates' reduced ratio.
// Any rate pair whose block fits the transform is accepted; an error text
// otherwise.
framework::Result<std::unique_ptr<Resampler>> make_fft_resampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                                                 std::size_t chunk_frames, std::size_t sub_chunks,
                                                                 std::size_t channels);
framework::Result<FftBlocks> fft_blocks(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk_frames,
                                        std::size_t sub_chunks);

}  // namespace audio
