// Audio capture: the input devices, the chosen device, and the capture stream
// whose buffers become 16 kHz mono 16-bit PCM "audio-data" events with level,
// silence-warning and audio-detected events.
//
// The five operations run on the UI thread (bridge commands); the pipeline runs
// on the capture thread and emits through an EventSink without waiting.
// The layers below have their own headers: pipeline.h (the per-buffer path),
// resampler.h (16 kHz resampling), alsa_capture.h (devices and streams).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace audio {

struct AudioDeviceInfo {
  std::string name;
  bool is_default = false;
  bool is_selected = false;
};
framework::json to_json(const AudioDeviceInfo& info);

// The managed capture state (the running stream and its resampler), shared
// by the capture commands. Created empty by the shell.
class AudioState;
std::shared_ptr<AudioState> make_audio_state();

framework::Result<std::string> start_listening(framework::EventSink& app, AudioState& state);
void stop_listening(AudioState& state);
std::vector<AudioDeviceInfo> list_input_devices();
framework::Status set_input_device(std::string_view name);
void clear_input_device();

}  // namespace audio
