#include "audio/audio.h"

namespace audio {

class AudioState {};

framework::json to_json(const AudioDeviceInfo& info) {
  return framework::json{{"name", info.name}, {"is_default", info.is_default}, {"is_selected", info.is_selected}};
}

std::shared_ptr<AudioState> make_audio_state() { return std::make_shared<AudioState>(); }

framework::Result<std::string> start_listening(framework::EventSink&, AudioState&) {
  return framework::fail("start_audio_capture is not available yet");
}
void stop_listening(AudioState&) {}
std::vector<AudioDeviceInfo> list_input_devices() { return {}; }
framework::Status set_input_device(std::string_view) { return framework::fail("set_audio_device_cmd is not available yet"); }
void clear_input_device() {}

}  // namespace audio
