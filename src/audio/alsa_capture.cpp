#include "audio/alsa_capture.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "audio/pacer.h"

namespace audio::alsa {

namespace {

// A period of about 20 ms: one buffer reaches the pipeline every 20 ms, and
// because the level is measured on every tenth buffer and the silence
// warning needs 15 quiet measurements, this is what makes the warning come
// about 3 s into a silent session. A longer period delays it proportionally.
constexpr unsigned kPeriodMicroseconds = 20000;
// Room for a few periods, so a busy moment on the capture thread does not
// overrun the device at once.
constexpr snd_pcm_uframes_t kPeriodsPerBuffer = 5;

// How long a stop lets the capture thread finish a read on its own before it
// breaks the read: a FIFO fed in real time answers within a period.
constexpr auto kStopGrace = std::chrono::milliseconds(50);
constexpr auto kWakeRepeat = std::chrono::milliseconds(10);

// alsa-lib's file plugin reads its infile with a plain blocking read(),
// whatever mode the PCM was opened in: a FIFO whose writer went quiet holds
// the capture thread inside snd_pcm_readi, where neither poll nor the stop
// eventfd reach it. A signal whose handler is installed without SA_RESTART
// ends that read with EINTR. The signal is ours only if nobody in the
// process has claimed it; otherwise a stop waits for the read as before.
int wake_signal() {
  static const int number = [] {
    const int candidate = SIGRTMAX - 4;
    struct sigaction current{};
    if (sigaction(candidate, nullptr, &current) != 0) return 0;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return 0;
    struct sigaction wake{};
    wake.sa_handler = +[](int) {};
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;
    return sigaction(candidate, &wake, nullptr) == 0 ? candidate : 0;
  }();
  return number;
}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsDeleter {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsDeleter>;

struct SwParamsDeleter {
  void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsDeleter>;

std::string alsa_error(std::string_view what, const std::string& device, int err) {
  return std::string(what) + " '" + device + "': " + snd_strerror(err);
}

framework::Result<Pcm> open_capture(const std::string& device) {
  snd_pcm_t* raw = nullptr;
  // Non-blocking: a busy device fails at once instead of hanging the caller;
  // the capture thread polls anyway.
  if (int err = snd_pcm_open(&raw, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK); err < 0)
    return framework::fail(alsa_error("Could not open input device", device, err));
  return Pcm(raw);
}

framework::Result<HwParams> capture_space(snd_pcm_t* pcm, const std::string& device) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (int err = snd_pcm_hw_params_malloc(&raw); err < 0)
    return framework::fail(alsa_error("Could not query input device", device, err));
  HwParams hw(raw);
  if (int err = snd_pcm_hw_params_any(pcm, hw.get()); err < 0)
    return framework::fail(alsa_error("Could not query input device", device, err));
  // Only the device's own rates: ALSA's rate converters are coarse, and the
  // pipeline resamples to 16 kHz itself.
  (void)snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 0);
  if (int err = snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED); err < 0)
    return framework::fail(alsa_error("Input device offers no interleaved capture", device, err));
  return hw;
}

struct FormatName {
  snd_pcm_format_t format;
  const char* name;
};
// The formats a device may offer when it has neither float nor 16-bit
// samples, in the order we report them, with the short names the page sees.
constexpr std::array<FormatName, 10> kOtherFormats{{
    {SND_PCM_FORMAT_S32, "I32"},
    {SND_PCM_FORMAT_S24, "I24"},
    {SND_PCM_FORMAT_S24_3LE, "I24"},
    {SND_PCM_FORMAT_U8, "U8"},
    {SND_PCM_FORMAT_S8, "I8"},
    {SND_PCM_FORMAT_FLOAT64, "F64"},
    {SND_PCM_FORMAT_U16, "U16"},
    {SND_PCM_FORMAT_U32, "U32"},
    {SND_PCM_FORMAT_S20, "I20"},
    {SND_PCM_FORMAT_U24, "U24"},
}};

std::string other_format_name(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw) {
  for (const auto& f : kOtherFormats)
    if (snd_pcm_hw_params_test_format(pcm, hw, f.format) == 0) return f.name;
  snd_pcm_format_mask_t* mask = nullptr;
  if (snd_pcm_format_mask_malloc(&mask) == 0) {
    snd_pcm_hw_params_get_format_mask(hw, mask);
    for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
      if (snd_pcm_format_mask_test(mask, snd_pcm_format_t(f))) {
        snd_pcm_format_mask_free(mask);
        const char* name = snd_pcm_format_name(snd_pcm_format_t(f));
        return name ? name : "unknown";
      }
    }
    snd_pcm_format_mask_free(mask);
  }
  return "unknown";
}

snd_pcm_format_t alsa_format(SampleFormat f) {
  return f == SampleFormat::F32 ? SND_PCM_FORMAT_FLOAT : SND_PCM_FORMAT_S16;
}

std::size_t sample_bytes(SampleFormat f) { return f == SampleFormat::F32 ? sizeof(float) : sizeof(std::int16_t); }

}  // namespace

framework::Result<std::vector<Device>> devices() {
  void** hints = nullptr;
  if (int err = snd_device_name_hint(-1, "pcm", &hints); err < 0)
    return framework::fail(std::string("Could not list ALSA devices: ") + snd_strerror(err));
  std::vector<Device> list;
  for (void** h = hints; *h; ++h) {
    Device d;
    if (char* name = snd_device_name_get_hint(*h, "NAME")) {
      d.name = name;
      std::free(name);
    }
    if (char* io = snd_device_name_get_hint(*h, "IOID")) {
      d.input = std::strcmp(io, "Input") == 0;
      std::free(io);
    }
    list.push_back(std::move(d));
  }
  snd_device_name_free_hint(hints);
  return list;
}

std::optional<Device> default_input_device() {
  snd_pcm_t* raw = nullptr;
  const int err = snd_pcm_open(&raw, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err == 0) snd_pcm_close(raw);
  // Busy means it exists: another stream (perhaps our own) holds it.
  if (err == 0 || err == -EBUSY) return Device{std::string("default"), true};
  return std::nullopt;
}

framework::Result<StreamConfig> default_input_config(const std::string& device) {
  auto pcm = open_capture(device);
  if (!pcm) return framework::fail(pcm.error());
  auto hw = capture_space(pcm->get(), device);
  if (!hw) return framework::fail(hw.error());
  snd_pcm_t* p = pcm->get();

  StreamConfig config;
  unsigned rate = 0;
  for (unsigned preferred : {48000u, 44100u}) {
    if (snd_pcm_hw_params_test_rate(p, hw->get(), preferred, 0) == 0) {
      rate = preferred;
      break;
    }
  }
  if (rate != 0) {
    if (int err = snd_pcm_hw_params_set_rate(p, hw->get(), rate, 0); err < 0)
      return framework::fail(alsa_error("Could not read the sample rate of input device", device, err));
  } else {
    rate = 48000;
    int dir = 0;
    if (int err = snd_pcm_hw_params_set_rate_near(p, hw->get(), &rate, &dir); err < 0)
      return framework::fail(alsa_error("Could not read the sample rate of input device", device, err));
  }
  config.sample_rate = rate;

  if (snd_pcm_hw_params_test_format(p, hw->get(), SND_PCM_FORMAT_FLOAT) == 0) {
    config.format = SampleFormat::F32;
    config.format_name = "F32";
  } else if (snd_pcm_hw_params_test_format(p, hw->get(), SND_PCM_FORMAT_S16) == 0) {
    config.format = SampleFormat::I16;
    config.format_name = "I16";
  } else {
    config.format = SampleFormat::Other;
    config.format_name = other_format_name(p, hw->get());
  }
  if (config.format != SampleFormat::Other)
    (void)snd_pcm_hw_params_set_format(p, hw->get(), alsa_format(config.format));

  unsigned channels = 2;
  if (int err = snd_pcm_hw_params_set_channels_near(p, hw->get(), &channels); err < 0)
    return framework::fail(alsa_error("Could not read the channel count of input device", device, err));
  if (channels == 0 || channels > 0xffff)
    return framework::fail("Input device '" + device + "' reports " + std::to_string(channels) + " channels");
  config.channels = std::uint16_t(channels);
  return config;
}

struct InputStream::Impl {
  std::string device;
  Pcm pcm;
  StreamConfig config;
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer_frames = 0;
  int stop_fd = -1;
  std::thread thread;
  DataCallback on_data;
  ErrorCallback on_error;

  std::mutex finish_mutex;
  std::condition_variable finish_cv;
  bool finished = false;

  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      while (::write(stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
      }
      wait_until_finished();
      thread.join();
    }
    if (pcm) snd_pcm_drop(pcm.get());
    pcm.reset();
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // The thread sees the stop at its next poll; one held inside a read (see
  // wake_signal) is woken until it has left. A signal that lands just before
  // the read begins is lost on it, hence the repeats.
  void wait_until_finished() {
    std::unique_lock lock(finish_mutex);
    if (finish_cv.wait_for(lock, kStopGrace, [&] { return finished; })) return;
    const int wake = wake_signal();
    while (!finished) {
      if (wake != 0) pthread_kill(thread.native_handle(), wake);
      finish_cv.wait_for(lock, kWakeRepeat, [&] { return finished; });
    }
  }

  void mark_finished() {
    std::lock_guard lock(finish_mutex);
    finished = true;
    finish_cv.notify_all();
  }

  // Waits up to `timeout` for the stop signal; true when it came.
  bool stop_within(std::chrono::nanoseconds timeout) const {
    pollfd fd{stop_fd, POLLIN, 0};
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec ts{time_t(s.count()), long((timeout - s).count())};
    for (;;) {
      const int n = ::ppoll(&fd, 1, &ts, nullptr);
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }

  // After a recovered overrun or suspend the device is prepared again but
  // not running; capture has to be restarted by hand.
  int restart() {
    if (snd_pcm_state(pcm.get()) == SND_PCM_STATE_PREPARED) return snd_pcm_start(pcm.get());
    return 0;
  }

  void run() {
    if (const int wake = wake_signal()) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, wake);
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    snd_pcm_t* p = pcm.get();
    const int count = snd_pcm_poll_descriptors_count(p);
    std::vector<pollfd> fds(std::size_t(count > 0 ? count : 0) + 1);
    fds[0] = pollfd{stop_fd, POLLIN, 0};
    bool lost = count <= 0 || snd_pcm_poll_descriptors(p, fds.data() + 1, unsigned(count)) < 0;
    if (lost) on_error(alsa_error("Could not watch input device", device, count < 0 ? count : -EINVAL));
    const std::size_t frame_bytes = sample_bytes(config.format) * config.channels;
    std::vector<unsigned char> buffer(period * frame_bytes);

    // Past a failure only the stop signal is watched: the device is reported
    // lost once and the thread sleeps until the stream is dropped.
    auto fail = [&](int err) {
      on_error(alsa_error("Capture stopped on input device", device, err));
      lost = true;
    };

    // Two device buffers may be read back to back; beyond that, real time.
    CapturePacer pacer(config.sample_rate, std::size_t(2 * std::max(buffer_frames, period)),
                       CapturePacer::Clock::now());

    for (;;) {
      if (!lost) {
        const auto wait = pacer.wait_before(period, CapturePacer::Clock::now());
        if (wait > CapturePacer::Clock::duration::zero()) {
          if (stop_within(wait)) return;
          continue;
        }
      }
      const nfds_t watched = lost ? 1 : fds.size();
      if (::poll(fds.data(), watched, -1) < 0) {
        if (errno == EINTR) continue;
        if (lost) return;
        fail(-errno);
        continue;
      }
      if (fds[0].revents != 0) return;
      unsigned short revents = 0;
      if (int err = snd_pcm_poll_descriptors_revents(p, fds.data() + 1, unsigned(count), &revents); err < 0) {
        fail(err);
        continue;
      }
      const bool trouble = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      if (!trouble && (revents & POLLIN) == 0) continue;

      // Some plugins (null, a file past its end) return frames without
      // writing them: what they leave behind must read as silence.
      std::memset(buffer.data(), 0, buffer.size());
      const snd_pcm_sframes_t got = snd_pcm_readi(p, buffer.data(), period);
      if (got > 0) {
        pacer.consumed(std::size_t(got), CapturePacer::Clock::now());
        on_data(buffer.data(), std::size_t(got));
        continue;
      }
      if (got == 0) continue;
      int err = int(got);
      if (err == -EAGAIN) {
        if (!trouble) continue;
        // An error flag with nothing to read: ask the device what is wrong
        // rather than polling straight into the same flag again.
        err = snd_pcm_state(p) == SND_PCM_STATE_XRUN ? -EPIPE : -ENODEV;
      }
      // Overrun (EPIPE), suspend (ESTRPIPE) and interruption recover;
      // anything else means the device is gone.
      if (snd_pcm_recover(p, err, 1) == 0 && restart() == 0) continue;
      fail(err);
    }
  }
};

InputStream::InputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InputStream::~InputStream() = default;

framework::Result<std::unique_ptr<InputStream>> InputStream::build(const std::string& device,
                                                                   const StreamConfig& config, DataCallback on_data,
                                                                   ErrorCallback on_error) {
  if (config.format == SampleFormat::Other || config.channels == 0)
    return framework::fail("Input device '" + device + "' cannot capture " + config.format_name + " samples");
  auto pcm = open_capture(device);
  if (!pcm) return framework::fail(pcm.error());
  snd_pcm_t* p = pcm->get();
  auto hw = capture_space(p, device);
  if (!hw) return framework::fail(hw.error());
  auto setup_error = [&](int err) { return framework::fail(alsa_error("Could not set up input device", device, err)); };
  if (int err = snd_pcm_hw_params_set_format(p, hw->get(), alsa_format(config.format)); err < 0) return setup_error(err);
  if (int err = snd_pcm_hw_params_set_channels(p, hw->get(), config.channels); err < 0) return setup_error(err);
  if (int err = snd_pcm_hw_params_set_rate(p, hw->get(), config.sample_rate, 0); err < 0) return setup_error(err);
  unsigned period_us = kPeriodMicroseconds;
  int dir = 0;
  if (int err = snd_pcm_hw_params_set_period_time_near(p, hw->get(), &period_us, &dir); err < 0)
    return setup_error(err);
  snd_pcm_uframes_t period = 0;
  if (int err = snd_pcm_hw_params_get_period_size(hw->get(), &period, &dir); err < 0) return setup_error(err);
  snd_pcm_uframes_t buffer_frames = period * kPeriodsPerBuffer;
  (void)snd_pcm_hw_params_set_buffer_size_near(p, hw->get(), &buffer_frames);
  if (int err = snd_pcm_hw_params(p, hw->get()); err < 0) return setup_error(err);
  if (int err = snd_pcm_hw_params_get_period_size(hw->get(), &period, &dir); err < 0 || period == 0)
    return setup_error(err < 0 ? err : -EINVAL);
  if (int err = snd_pcm_hw_params_get_buffer_size(hw->get(), &buffer_frames); err < 0) return setup_error(err);

  snd_pcm_sw_params_t* sw_raw = nullptr;
  if (int err = snd_pcm_sw_params_malloc(&sw_raw); err < 0) return setup_error(err);
  SwParams sw(sw_raw);
  if (int err = snd_pcm_sw_params_current(p, sw.get()); err < 0) return setup_error(err);
  if (int err = snd_pcm_sw_params_set_avail_min(p, sw.get(), period); err < 0) return setup_error(err);
  if (int err = snd_pcm_sw_params(p, sw.get()); err < 0) return setup_error(err);

  auto impl = std::make_unique<Impl>();
  impl->device = device;
  impl->pcm = std::move(*pcm);
  impl->config = config;
  impl->period = period;
  impl->buffer_frames = buffer_frames;
  impl->on_data = std::move(on_data);
  impl->on_error = std::move(on_error);
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_fd < 0) return framework::fail(std::string("Could not create a stop signal: ") + std::strerror(errno));
  return std::unique_ptr<InputStream>(new InputStream(std::move(impl)));
}

framework::Status InputStream::play() {
  Impl& s = *impl_;
  if (s.thread.joinable()) return {};
  if (snd_pcm_state(s.pcm.get()) != SND_PCM_STATE_RUNNING) {
    if (int err = snd_pcm_start(s.pcm.get()); err < 0)
      return framework::fail(alsa_error("Could not start input device", s.device, err));
  }
  (void)wake_signal();  // installed before the capture thread that may need it exists
  try {
    s.thread = std::thread([&s] {
      pthread_setname_np(pthread_self(), "audio-capture");
      s.run();
      s.mark_finished();
    });
  } catch (const std::system_error& e) {
    return framework::fail(std::string("Could not start the capture thread: ") + e.what());
  }
  return {};
}

std::size_t InputStream::period_frames() const { return impl_->period; }

}  // namespace audio::alsa
