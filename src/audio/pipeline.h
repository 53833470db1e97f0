// The per-buffer capture pipeline: mono mix-down, level metering with the
// silence warning, resampling to 16 kHz and delivery as "audio-data" PCM.
//
// process_audio_f32 runs on the capture thread, one buffer at a time; the
// session counters it keeps are process-wide atomics that the start and stop
// commands reset from the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "framework/app.h"

namespace audio {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;
inline constexpr float LEVEL_FLOOR_DB = -60.0f;
inline constexpr float SILENCE_THRESHOLD_DB = -50.0f;
inline constexpr std::uint32_t LEVEL_EMIT_INTERVAL = 10;
inline constexpr std::uint32_t SILENCE_TICKS = 15;
inline constexpr std::size_t RESAMPLER_CHUNK_SIZE = 1024;
inline constexpr std::size_t RESAMPLER_SUB_CHUNKS = 2;

// The resampling state of one capture session, shared by the session and the
// stream's data callback; `mutex` guards the other fields.
struct ResamplerState {
  std::mutex mutex;
  std::unique_ptr<Resampler> resampler;
  std::vector<float> buffer;  // mono samples not yet resampled
  std::size_t chunk_size = RESAMPLER_CHUNK_SIZE;
};
std::shared_ptr<ResamplerState> make_resampler_state(std::unique_ptr<Resampler> resampler);

// One device buffer of interleaved samples. Never fails: problems are logged
// and the rest of the buffer's work goes on.
void process_audio_f32(std::span<const float> samples, unsigned channels,
                       const std::shared_ptr<ResamplerState>& resampler, framework::EventSink& app);

// The log line (and standard-error line) of an "audio-data" emit that failed.
void report_audio_emit_failure(const std::string& error);

// Puts the session counters back to a fresh session (buffer count 0, nothing
// counted as quiet, no warning raised, nothing logged yet).
void reset_session_counters();

// Pieces of the pipeline with an exact contract of their own.
std::vector<float> mix_to_mono(std::span<const float> samples, unsigned channels);
float level_dbfs(std::span<const float> mono);
std::int16_t to_pcm16(float sample);
// The "audio-data" payload: a JSON array of the PCM bytes, low byte first.
std::string pcm_json(std::span<const float> samples);

}  // namespace audio
