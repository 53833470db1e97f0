/*
 * Runs microphone capture for the UI: picks an ALSA input, opens it with its own default
 * configuration and feeds each buffer, as float samples, to the pipeline. The chosen device is a
 * process-wide name with its own lock; start_listening reads it once, so a new choice takes effect
 * at the next start and leaves a running stream alone. The running stream lives in the caller's
 * AudioState, where a later start replaces it and stop_listening removes it.
 */
#include "audio/audio.h"

#include <mutex>
#include <optional>

#include "audio/alsa_capture.h"
#include "audio/mailbox.h"
#include "audio/pipeline.h"
#include "diagnostics/diagnostics.h"

namespace audio {

class AudioState {
 public:
  // Held while a stream is destroyed, which joins its capture thread. The callbacks built in
  // start_listening therefore hold their own resampler and mailbox and must not take this lock.
  std::mutex mutex;
  std::unique_ptr<alsa::InputStream> stream;  // dropping it stops capture
  std::shared_ptr<ResamplerState> resampler;
};

namespace {

struct SelectedDevice {
  std::mutex mutex;
  std::optional<std::string> name;
};

// The device the user chose; none means the system default input.
SelectedDevice& SELECTED_DEVICE_NAME() {
  static SelectedDevice selected;
  return selected;
}

std::optional<std::string> selected_device_name() {
  std::lock_guard lock(SELECTED_DEVICE_NAME().mutex);
  return SELECTED_DEVICE_NAME().name;
}

// Decodes the code point starting at s[i] (valid UTF-8, as JSON text is) and
// its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length, and each further byte adds six bits. A no-break space, C2 A0,
  // has length 2: 0xc2 & 0x1f is 2, shifted to 0x80, and 0x20 from the second byte makes 0xa0.
  std::size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  // A sequence cut off by the end of the text is shortened to the bytes that are there, so the
  // loop below stays inside the view.
  if (i + len > s.size()) len = s.size() - i;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return {cp, len};
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    auto [cp, len] = code_point_at(s, 0);
    if (!is_unicode_space(cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For "a" followed by E3 80
    // 80, start goes from 3 to 1, the code point is U+3000 and three bytes are removed.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    auto [cp, len] = code_point_at(s, start);
    if (!is_unicode_space(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Ignores case for ASCII letters only and needs the whole text to match: "Default" does,
// "default:1" does not.
bool is_default_keyword(std::string_view s) {
  constexpr std::string_view keyword = "default";
  if (s.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (g_ascii_tolower(s[i]) != keyword[i]) return false;
  return true;
}

// The first input device whose name can be read and equals `name`, byte for byte.
std::optional<alsa::Device> find_input_device(const std::vector<alsa::Device>& devices, std::string_view name) {
  for (const auto& d : devices)
    if (d.input && d.name && *d.name == name) return d;
  return std::nullopt;
}

// Called on the capture thread. It only reports: the failed stream stays in AudioState until a
// stop or a later start drops it.
void on_stream_error(const std::string& message) {
  const std::string line = "[Audio] Stream error: " + message;
  diagnostics::log(line);
  framework::err(line);
}

}  // namespace

framework::json to_json(const AudioDeviceInfo& info) {
  return framework::json{{"name", info.name}, {"is_default", info.is_default}, {"is_selected", info.is_selected}};
}

std::shared_ptr<AudioState> make_audio_state() { return std::make_shared<AudioState>(); }

framework::Result<std::string> start_listening(framework::EventSink& app, AudioState& state) {
  reset_session_counters();
  const std::optional<std::string> selected = selected_device_name();

  std::optional<alsa::Device> device;
  if (selected) {
    // A failed listing counts as the device not being found. The stored choice is kept either way,
    // so a device that returns is used again at a later start.
    if (auto all = alsa::devices()) device = find_input_device(*all, *selected);
    if (device)
      diagnostics::log("[Audio] Using selected device: " + *selected);
    else
      diagnostics::log("[Audio] Selected device '" + *selected + "' not found, falling back to default");
  }
  if (!device) device = alsa::default_input_device();
  if (!device) return framework::fail("No input device available");

  const std::string name = device->name.value_or("Unknown");
  if (device->name) diagnostics::log("[Audio] Using device: " + name);
  // Before the stream exists, so the page knows the device also when opening it fails.
  (void)app.emit("audio-device-info", framework::json(name));

  auto config = alsa::default_input_config(name);
  if (!config) return framework::fail(config.error());
  diagnostics::log("[Audio] Device sample rate: " + std::to_string(config->sample_rate) +
                   "Hz, channels: " + std::to_string(config->channels));
  diagnostics::log("[Audio] Target sample rate: " + std::to_string(TARGET_SAMPLE_RATE) + "Hz (mono)");

  // Stays null when the device already delivers the target rate, and the callbacks pass that null
  // on to process_audio_f32.
  std::shared_ptr<ResamplerState> resampler;
  if (config->sample_rate == TARGET_SAMPLE_RATE) {
    diagnostics::log("[Audio] No resampling needed");
  } else {
    auto r = make_fft_resampler(config->sample_rate, TARGET_SAMPLE_RATE, RESAMPLER_CHUNK_SIZE, RESAMPLER_SUB_CHUNKS, 1);
    if (!r) return framework::fail("Failed to create resampler: " + r.error());
    diagnostics::log("[Audio] Resampler created: " + std::to_string(config->sample_rate) + "Hz -> " +
                     std::to_string(TARGET_SAMPLE_RATE) + "Hz");
    resampler = make_resampler_state(std::move(*r));
  }

  const unsigned channels = config->channels;
  // Everything the capture thread emits waits for the UI thread in one bounded queue.
  std::shared_ptr<AudioMailbox> events = AudioMailbox::create(app);
  alsa::InputStream::DataCallback on_input_data;
  switch (config->format) {
    case alsa::SampleFormat::F32:
      // Captured by value, so the stream itself keeps the mailbox and resampler alive. The span
      // counts samples, not frames: 960 stereo frames are 1920 floats.
      on_input_data = [events, channels, resampler](const void* data, std::size_t frames) {
        process_audio_f32(std::span(static_cast<const float*>(data), frames * channels), channels, resampler, *events);
      };
      break;
    case alsa::SampleFormat::I16:
      on_input_data = [events, channels, resampler](const void* data, std::size_t frames) {
        // Keeps its storage between buffers, so the capture thread does not allocate again once
        // the largest buffer has been seen.
        thread_local std::vector<float> converted;
        const auto* in = static_cast<const std::int16_t*>(data);
        converted.resize(frames * channels);
        // s / 32768 exactly: -32768 is -1.0, 32767 just below 1.0.
        for (std::size_t i = 0; i < converted.size(); ++i) converted[i] = float(in[i]) * (1.0f / 32768.0f);
        process_audio_f32(converted, channels, resampler, *events);
      };
      break;
    case alsa::SampleFormat::Other:
      return framework::fail("Unsupported sample format: " + config->format_name);
  }
  auto stream = alsa::InputStream::build(name, *config, std::move(on_input_data), on_stream_error);
  if (!stream) return framework::fail(stream.error());
  if (auto played = (*stream)->play(); !played) return framework::fail(played.error());
  diagnostics::log("[Audio] Stream started");

  {
    std::lock_guard lock(state.mutex);
    // Reached only once the new stream is running, so any failure above leaves the earlier stream
    // in place.
    std::unique_ptr<alsa::InputStream> previous = std::exchange(state.stream, std::move(*stream));
    state.resampler = std::move(resampler);
    previous.reset();
  }
  return name;
}

void stop_listening(AudioState& state) {
  std::lock_guard lock(state.mutex);
  if (std::unique_ptr<alsa::InputStream> stream = std::move(state.stream)) {
    // Joins the capture thread first, so no late buffer is processed after the counters are reset
    // below.
    stream.reset();
    diagnostics::log("[Audio] Stream stopped");
  }
  state.resampler.reset();
  reset_session_counters();
}

std::vector<AudioDeviceInfo> list_input_devices() {
  std::optional<std::string> default_name;
  if (auto d = alsa::default_input_device()) default_name = d->name;
  const std::optional<std::string> selected = selected_device_name();
  auto all = alsa::devices();
  // A failed listing looks the same to the caller as having no devices.
  if (!all) return {};
  std::vector<AudioDeviceInfo> list;
  for (const auto& d : *all) {
    if (!d.input || !d.name) continue;
    list.push_back(AudioDeviceInfo{*d.name, default_name && *default_name == *d.name, selected && *selected == *d.name});
  }
  return list;
}

framework::Status set_input_device(std::string_view requested) {
  const std::string name(trim_unicode_space(requested));
  // Checked before the lookup, so "default" goes back to following the system default instead of
  // being stored as a name.
  if (name.empty() || is_default_keyword(name)) {
    clear_input_device();
    return {};
  }
  auto all = alsa::devices();
  // On failure the earlier choice stays as it was.
  if (!all || !find_input_device(*all, name)) return framework::fail("Device '" + name + "' not found");
  {
    // Locked only for the assignment; clear_input_device takes this same non-recursive mutex and
    // must not be called with it held.
    std::lock_guard lock(SELECTED_DEVICE_NAME().mutex);
    SELECTED_DEVICE_NAME().name = name;
  }
  diagnostics::log("[Audio] Selected device set to: " + name);
  return {};
}

void clear_input_device() {
  {
    std::lock_guard lock(SELECTED_DEVICE_NAME().mutex);
    SELECTED_DEVICE_NAME().name.reset();
  }
  diagnostics::log("[Audio] Selected device cleared; using system default input");
}

}  // namespace audio
