// Our capture layer over alsa-lib: the PCM devices from ALSA's name hints,
// the configuration a device opens with by default, and input streams that
// deliver interleaved buffers to a callback on their own capture thread.
//
// Listing and opening may run on any thread. A stream's callbacks run only
// on its capture thread; destroying the stream stops and joins that thread
// before the device is closed, so no callback runs afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core.h"

namespace audio::alsa {

enum class SampleFormat { F32, I16, Other };

struct Device {
  // The hint's NAME, which is also what the device is opened by; none when
  // the hint carries no name (the device cannot be described).
  std::optional<std::string> name;
  bool input = true;  // the hint's IOID is absent or "Input"
};

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Other;
  std::string format_name;  // short name: "F32", "I16", "I32", "U8", ...
};

// Every PCM in ALSA's name hints, in ALSA's order.
framework::Result<std::vector<Device>> devices();
// "default", when ALSA can open it for capture (or it is busy); none otherwise.
std::optional<Device> default_input_device();
// The configuration the device captures with unless told otherwise: its own
// rates only (ALSA's converters are left out, we resample ourselves),
// 48000 Hz, else 44100 Hz, else the rate nearest 48000 Hz; 32-bit float
// samples, else signed 16-bit, else whatever the device offers first; the
// channel count nearest 2.
framework::Result<StreamConfig> default_input_config(const std::string& device);

// A capture stream. Buffers are delivered as `frames` interleaved frames of
// the configured format (float or int16_t) and channel count.
class InputStream {
 public:
  using DataCallback = std::function<void(const void* data, std::size_t frames)>;
  using ErrorCallback = std::function<void(const std::string& message)>;

  static framework::Result<std::unique_ptr<InputStream>> build(const std::string& device, const StreamConfig& config,
                                                               DataCallback on_data, ErrorCallback on_error);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Starts capturing on a new capture thread.
  framework::Status play();
  // Frames per buffer the device settled on.
  std::size_t period_frames() const;

  struct Impl;

 private:
  explicit InputStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace audio::alsa
