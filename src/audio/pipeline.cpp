/*
 * Turns each device buffer into events for the sink. The buffer is mixed to mono and measured, and
 * on every tenth one the level goes out and drives the silence warning. The mono samples then go
 * straight to the payload or, when a resampler is given, through its pending buffer in fixed
 * chunks, so a call may send no audio. The counters are process-wide and carry state from buffer
 * to buffer, so a new session has to reset them.
 */
#include "audio/pipeline.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "diagnostics/diagnostics.h"

namespace audio {

namespace {

// Session counters shared by the capture thread and the start/stop commands.
std::atomic<std::uint32_t> AUDIO_COUNTER{0};
std::atomic<std::uint32_t> SILENCE_COUNT{0};
std::atomic<bool> WAS_SILENT{false};
std::atomic<bool> AUDIO_DETECTED_LOGGED{false};
std::atomic<bool> AUDIO_CALLBACK_LOGGED{false};

// Writes into the caller's vector so its capacity is reused. Zero or one channel is copied
// unchanged.
void mix_into(std::span<const float> samples, unsigned channels, std::vector<float>& mono) {
  mono.clear();
  if (channels < 2) {
    mono.assign(samples.begin(), samples.end());
    return;
  }
  // Rounds up so that a trailing partial frame gets a slot: 5 stereo samples make 3 frames, of
  // which 2 are whole.
  const std::size_t frames = (samples.size() + channels - 1) / channels;
  mono.resize(frames);
  const float divisor = float(channels);
  const std::size_t whole = samples.size() / channels;
  if (channels == 2) {
    for (std::size_t i = 0; i < whole; ++i) mono[i] = (samples[2 * i] + samples[2 * i + 1]) / divisor;
  } else {
    for (std::size_t i = 0; i < whole; ++i) {
      float sum = 0.0f;
      for (unsigned c = 0; c < channels; ++c) sum += samples[i * channels + c];
      mono[i] = sum / divisor;
    }
  }
  // A short last frame is still divided by the full channel count.
  if (whole < frames) {
    float sum = 0.0f;
    for (std::size_t j = whole * channels; j < samples.size(); ++j) sum += samples[j];
    mono[whole] = sum / divisor;
  }
}

std::string one_decimal(float value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", double(value));
  return buf;
}

std::string level_json(float level) {
  // JSON has no infinity or NaN, and an infinite level does get past the floor check in
  // level_dbfs.
  if (!std::isfinite(level)) return "null";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, level);
  return std::string(buf, end);
}

// "0," ... "255,": the text of every byte value with its separator.
struct ByteText {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};
  constexpr ByteText() {
    for (unsigned b = 0; b < 256; ++b) {
      std::uint8_t n = 0;
      if (b >= 100) text[b][n++] = char('0' + b / 100);
      // Tests the whole value, not the digit, so the inner zero of 205 is kept. The length
      // includes the comma: 7 takes 2, 42 takes 3, 255 takes 4.
      if (b >= 10) text[b][n++] = char('0' + b / 10 % 10);
      text[b][n++] = char('0' + b % 10);
      text[b][n++] = ',';
      length[b] = n;
    }
  }
};
constexpr ByteText kByteText;

void emit_ignoring_failure(framework::EventSink& app, std::string_view event, std::string payload) {
  (void)app.emit_json(event, std::move(payload));
}

}  // namespace

std::shared_ptr<ResamplerState> make_resampler_state(std::unique_ptr<Resampler> resampler) {
  auto state = std::make_shared<ResamplerState>();
  state->resampler = std::move(resampler);
  state->buffer.reserve(2048);
  state->chunk_size = RESAMPLER_CHUNK_SIZE;
  return state;
}

void reset_session_counters() {
  // At zero the next buffer emits its level at once, since 0 % LEVEL_EMIT_INTERVAL is 0.
  AUDIO_COUNTER.store(0);
  SILENCE_COUNT.store(0);
  WAS_SILENT.store(false);
  AUDIO_DETECTED_LOGGED.store(false);
  AUDIO_CALLBACK_LOGGED.store(false);
}

std::vector<float> mix_to_mono(std::span<const float> samples, unsigned channels) {
  std::vector<float> mono;
  mix_into(samples, channels, mono);
  return mono;
}

float level_dbfs(std::span<const float> mono) {
  float sum = 0.0f;
  for (float s : mono) sum += s * s;
  const float mean = sum / float(mono.size() > 0 ? mono.size() : 1);
  if (mean == 0.0f) return LEVEL_FLOOR_DB;
  const float level = 20.0f * std::log10(std::sqrt(mean));
  // Also catches NaN, which compares false with everything.
  if (!(level >= LEVEL_FLOOR_DB)) return LEVEL_FLOOR_DB;
  return level;
}

std::int16_t to_pcm16(float sample) {
  // NaN would slip through both comparisons of the clamp, and converting it to an integer is
  // undefined.
  if (std::isnan(sample)) return 0;
  const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
  // Truncates toward zero: 0.5 becomes 16383, and -1.0 becomes -32767, so -32768 is never
  // produced.
  return std::int16_t(clamped * 32767.0f);
}

std::string pcm_json(std::span<const float> samples) {
  std::string out;
  if (samples.empty()) return "[]";
  // Worst case: the bracket plus two 4-character cells per sample. This also leaves room for the
  // full-cell copies below, which may write past the counted length.
  out.resize(1 + samples.size() * 8);
  char* p = out.data();
  *p++ = '[';
  for (float x : samples) {
    // The unsigned cast exposes the two's complement bytes: -1.0 gives -32767, or 0x8001, written
    // as "1,128,".
    const auto v = std::uint16_t(to_pcm16(x));
    const unsigned lo = v & 0xffu, hi = v >> 8;
    const auto& a = kByteText.text[lo];
    const auto& b = kByteText.text[hi];
    // Copy the whole 4-byte cell; only `length` bytes of it count.
    std::copy(a.begin(), a.end(), p);
    p += kByteText.length[lo];
    std::copy(b.begin(), b.end(), p);
    p += kByteText.length[hi];
  }
  // The last comma becomes the closing bracket, so the loop needs no special case for the final
  // byte.
  p[-1] = ']';
  out.resize(std::size_t(p - out.data()));
  return out;
}

void process_audio_f32(std::span<const float> samples, unsigned channels,
                       const std::shared_ptr<ResamplerState>& resampler, framework::EventSink& app) {
  // One capture thread per stream: its scratch space is reused buffer after buffer.
  thread_local std::vector<float> mono;
  thread_local std::vector<float> resampled;
  mix_into(samples, channels, mono);
  const float level = level_dbfs(mono);

  if (!AUDIO_CALLBACK_LOGGED.exchange(true))
    diagnostics::log("[Audio] First input callback: raw_samples=" + std::to_string(samples.size()) +
                     ", mono_samples=" + std::to_string(mono.size()) + ", channels=" + std::to_string(channels) +
                     ", rms_db=" + one_decimal(level));

  if (AUDIO_COUNTER.fetch_add(1) % LEVEL_EMIT_INTERVAL == 0) {
    emit_ignoring_failure(app, "audio-level", level_json(level));
    if (level < SILENCE_THRESHOLD_DB) {
      // fetch_add returns the old count, so this matches on the 15th quiet measurement in a row,
      // the 141st buffer of a session that is quiet from its start. The count keeps rising
      // afterwards, so the warning isn't repeated at each measurement.
      if (SILENCE_COUNT.fetch_add(1) == SILENCE_TICKS - 1 && !WAS_SILENT.load()) {
        diagnostics::log(
            "[Audio] Warning: Microphone appears to be silent. Check if mic is muted or wrong device selected.");
        emit_ignoring_failure(app, "audio-silence-warning", "null");
        WAS_SILENT.store(true);
      }
    } else {
      if (!AUDIO_DETECTED_LOGGED.exchange(true)) {
        diagnostics::log("[Audio] Audio detected at " + one_decimal(level) + " dB");
        emit_ignoring_failure(app, "audio-detected", "null");
      }
      // One loud measurement restarts the quiet run from zero.
      SILENCE_COUNT.store(0);
      if (WAS_SILENT.load()) {
        diagnostics::log("[Audio] Audio detected, clearing silence warning");
        emit_ignoring_failure(app, "audio-detected", "null");
        WAS_SILENT.store(false);
      }
    }
  }

  // Points at thread-local storage, so it stays valid after the resampler's lock is released.
  const std::vector<float>* output = &mono;
  if (resampler) {
    resampled.clear();
    std::lock_guard lock(resampler->mutex);
    std::vector<float>& pending = resampler->buffer;
    pending.insert(pending.end(), mono.begin(), mono.end());
    const std::size_t chunk = resampler->chunk_size;
    std::size_t used = 0;
    // With buffers of 480 mono samples, the third brings the pending count to 1440: one chunk of
    // 1024 goes through and 416 stay. A chunk size of zero would never end the loop, hence the
    // guard.
    while (chunk > 0 && pending.size() - used >= chunk) {
      const std::span<const float> channel(pending.data() + used, chunk);
      // Advanced before the call, so a chunk that fails is skipped; otherwise the continue below
      // would retry it forever.
      used += chunk;
      auto result = resampler->resampler->process(std::span<const std::span<const float>>(&channel, 1));
      if (!result) {
        const std::string line = "[Audio] Resampling error: " + result.error();
        diagnostics::log(line);
        framework::err(line);
        continue;
      }
      // Copied right away, because the resampler reuses its output vectors on the next call.
      if (!result->empty()) resampled.insert(resampled.end(), result->front().begin(), result->front().end());
    }
    // Erased once after the loop, which keeps the spans into the buffer valid and moves the
    // remainder only once.
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
    output = &resampled;
  }

  // Normal while the resampler is still gathering a chunk; no empty payload is sent.
  if (output->empty()) return;
  if (auto sent = app.emit_json("audio-data", pcm_json(*output)); !sent) report_audio_emit_failure(sent.error());
}

void report_audio_emit_failure(const std::string& error) {
  const std::string line = "[Audio] Failed to emit audio data: " + error;
  diagnostics::log(line);
  framework::err(line);
}

}  // namespace audio
