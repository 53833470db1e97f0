#include "audio/audio.h"

#include <mutex>
#include <optional>

#include "audio/alsa_capture.h"
#include "audio/mailbox.h"
#include "audio/pipeline.h"
#include "diagnostics/diagnostics.h"

namespace audio {

namespace {

using device_calls::GaveUp;

// A running stream, the device it was opened by and the mailbox its events
// wait in. Dropping the stream stops capture; closing the device is a call
// that may never return, so it is made with a bound.
struct Capture {
  std::string device;
  std::unique_ptr<alsa::InputStream> stream;
  std::shared_ptr<AudioMailbox> events;
};

// Closes the capture's device. Past the bound the stream's events are cut
// off, so nothing of it arrives after the caller moves on.
void close_capture(Capture capture) {
  if (!capture.stream) return;
  auto closed = device_calls::call(capture.device, [stream = std::move(capture.stream)]() mutable {
    stream.reset();
    return true;
  });
  if (closed) return;
  capture.events->close();
  if (closed.error() == GaveUp::Deadline)
    diagnostics::log("[Audio] Device '" + capture.device + "' did not close in " +
                     std::to_string(device_calls::kBound.count()) + " s");
}

}  // namespace

class AudioState {
 public:
  ~AudioState() { shut_down(); }

  void shut_down() {
    lane.close();  // interrupts what runs there and waits for it
    Capture last;
    {
      std::lock_guard lock(mutex);
      last = std::exchange(capture, Capture{});
      resampler.reset();
    }
    // The program is going: the events have nowhere left to go.
    if (last.events) last.events->close();
    close_capture(std::move(last));
  }

  std::mutex mutex;
  Capture capture;
  std::shared_ptr<ResamplerState> resampler;
  device_calls::Lane lane;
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

constexpr const char* kDefaultDevice = "default";

std::string did_not_open(const std::string& device, GaveUp why) {
  if (why == GaveUp::Interrupted) return "Device '" + device + "' was still opening when capture was stopped";
  return "Device '" + device + "' did not open in " + std::to_string(device_calls::kBound.count()) + " s";
}

// Every PCM in ALSA's name hints, or none when they cannot be read in time.
std::optional<std::vector<alsa::Device>> enumerate() {
  auto all = device_calls::call(std::nullopt, [] { return alsa::devices(); });
  if (!all || !*all) return std::nullopt;
  return std::move(**all);
}

// The default input device (none when there is none), or why its open was
// given up on; a default whose last open never answered is not tried again.
std::expected<std::optional<alsa::Device>, GaveUp> default_device() {
  if (device_calls::stuck(kDefaultDevice)) return std::unexpected(GaveUp::Deadline);
  return device_calls::call(kDefaultDevice, [] { return alsa::default_input_device(); });
}

}  // namespace

framework::json to_json(const AudioDeviceInfo& info) {
  return framework::json{{"name", info.name}, {"is_default", info.is_default}, {"is_selected", info.is_selected}};
}

std::shared_ptr<AudioState> make_audio_state() { return std::make_shared<AudioState>(); }

void run_on_lane(AudioState& state, LaneRole role, std::function<void()> operation) {
  state.lane.post(role, std::move(operation));
}

void shut_down(AudioState& state) { state.shut_down(); }

framework::Result<std::string> start_listening(framework::EventSink& app, AudioState& state) {
  reset_session_counters();
  const std::optional<std::string> selected = selected_device_name();

  std::optional<alsa::Device> device;
  if (selected) {
    if (auto all = enumerate()) device = find_input_device(*all, *selected);
    if (device_calls::interrupted()) return framework::fail(did_not_open(*selected, GaveUp::Interrupted));
    if (device)
      diagnostics::log("[Audio] Using selected device: " + *selected);
    else
      diagnostics::log("[Audio] Selected device '" + *selected + "' not found, falling back to default");
  }
  if (!device) {
    auto found = default_device();
    if (!found) return framework::fail(did_not_open(kDefaultDevice, found.error()));
    device = std::move(*found);
  }
  if (!device) return framework::fail("No input device available");

  const std::string name = device->name.value_or("Unknown");
  if (device->name) diagnostics::log("[Audio] Using device: " + name);
  // Before the stream exists, so the page knows the device also when opening it fails.
  (void)app.emit("audio-device-info", framework::json(name));

  if (device_calls::stuck(name)) return framework::fail(did_not_open(name, GaveUp::Deadline));
  auto queried = device_calls::call(name, [name] { return alsa::default_input_config(name); });
  if (!queried) return framework::fail(did_not_open(name, queried.error()));
  auto& config = *queried;
  if (!config) return framework::fail(config.error());
  diagnostics::log("[Audio] Device sample rate: " + std::to_string(config->sample_rate) +
                   "Hz, channels: " + std::to_string(config->channels));
  diagnostics::log("[Audio] Target sample rate: " + std::to_string(TARGET_SAMPLE_RATE) + "Hz (mono)");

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
      on_input_data = [events, channels, resampler](const void* data, std::size_t frames) {
        process_audio_f32(std::span(static_cast<const float*>(data), frames * channels), channels, resampler, *events);
      };
      break;
    case alsa::SampleFormat::I16:
      on_input_data = [events, channels, resampler](const void* data, std::size_t frames) {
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
  auto opened = device_calls::call(name, [name, config = *config, on_input_data = std::move(on_input_data)]() mutable
                                   -> framework::Result<std::unique_ptr<alsa::InputStream>> {
    auto stream = alsa::InputStream::build(name, config, std::move(on_input_data), on_stream_error);
    if (!stream) return stream;
    if (auto played = (*stream)->play(); !played) return framework::fail(played.error());
    return stream;
  });
  if (!opened) {
    // Should it open after all, what it captures goes nowhere.
    events->close();
    return framework::fail(did_not_open(name, opened.error()));
  }
  if (!*opened) return framework::fail(opened->error());
  diagnostics::log("[Audio] Stream started");

  Capture previous;
  {
    std::lock_guard lock(state.mutex);
    previous = std::exchange(state.capture, Capture{name, std::move(**opened), std::move(events)});
    state.resampler = std::move(resampler);
  }
  close_capture(std::move(previous));
  return name;
}

void stop_listening(AudioState& state) {
  Capture stopped;
  {
    std::lock_guard lock(state.mutex);
    stopped = std::exchange(state.capture, Capture{});
    state.resampler.reset();
  }
  if (stopped.stream) {
    close_capture(std::move(stopped));
    diagnostics::log("[Audio] Stream stopped");
  }
  reset_session_counters();
}

std::vector<AudioDeviceInfo> list_input_devices() {
  std::optional<std::string> default_name;
  if (auto d = default_device(); d && *d) default_name = (*d)->name;
  const std::optional<std::string> selected = selected_device_name();
  auto all = enumerate();
  if (!all) return {};
  std::vector<AudioDeviceInfo> list;
  for (const auto& d : *all) {
    // A device that did not answer its last open is left out until it does.
    if (!d.input || !d.name || device_calls::stuck(*d.name)) continue;
    list.push_back(AudioDeviceInfo{*d.name, default_name && *default_name == *d.name, selected && *selected == *d.name});
  }
  return list;
}

framework::Status set_input_device(std::string_view requested) {
  const std::string name(trim_unicode_space(requested));
  if (name.empty() || is_default_keyword(name)) {
    clear_input_device();
    return {};
  }
  auto all = enumerate();
  if (!all || !find_input_device(*all, name)) return framework::fail("Device '" + name + "' not found");
  {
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
