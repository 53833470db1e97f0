// Audio capture: the input devices, the chosen device, and the capture stream
// whose buffers become 16 kHz mono 16-bit PCM "audio-data" events with level,
// silence-warning and audio-detected events.
//
// The five operations never run on the UI thread: each ALSA open,
// enumeration and close in them may wait for good (device_calls.h), so they
// make those calls with a bound. The commands post them to the audio lane
// (run_on_lane), one at a time in the order asked; any other thread may call
// them directly. The pipeline runs on the capture thread and emits through
// an EventSink without waiting. The layers below have their own headers:
// pipeline.h (the per-buffer path), resampler.h (16 kHz resampling),
// alsa_capture.h (devices and streams), device_calls.h (bounded calls).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/device_calls.h"
#include "framework/app.h"

namespace audio {

struct AudioDeviceInfo {
  std::string name;
  bool is_default = false;
  bool is_selected = false;
};
framework::json to_json(const AudioDeviceInfo& info);

// The managed capture state (the running stream and its resampler, and the
// audio lane), shared by the capture commands. Created empty by the shell.
class AudioState;
std::shared_ptr<AudioState> make_audio_state();

// How an operation on the lane meets a stop: a stop cuts short every start
// posted before it that still waits for its device.
using LaneRole = device_calls::Lane::Role;
// Runs `operation` on the audio lane (any thread).
void run_on_lane(AudioState& state, LaneRole role, std::function<void()> operation);
// At exit, while the application still stands (UI thread): cuts short what
// runs on the lane and waits for it, drops what waits there, and closes a
// running stream with a bound. Nothing runs on the lane afterwards.
void shut_down(AudioState& state);

framework::Result<std::string> start_listening(framework::EventSink& app, AudioState& state);
void stop_listening(AudioState& state);
std::vector<AudioDeviceInfo> list_input_devices();
framework::Status set_input_device(std::string_view name);
void clear_input_device();

}  // namespace audio
