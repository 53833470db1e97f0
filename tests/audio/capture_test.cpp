// Capture through real ALSA: file-backed devices under the session runner,
// fed with the session's espeak-ng speech, each test writing its own
// ~/.asoundrc (the session's HOME is ours alone).
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "audio/audio.h"
#include "audio/device_calls.h"
#include "diagnostics/diagnostics.h"
#include "recording_sink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::testing::RecordingSink;

namespace {

std::string fixture(const char* name) {
  const char* dir = std::getenv("ZOLAN_SESSION_FIXTURES");
  return std::string(dir ? dir : "") + "/" + name;
}

std::vector<char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// A device that offers exactly RATE Hz, CHANNELS channels and S16_LE (once
// ALSA's rate conversion is refused, as our capture layer does) and passes
// the bytes of `infile` through unconverted: the file plugin reads the file,
// the chain below only pins the configuration.
std::string file_device(const std::string& name, const std::string& infile, unsigned rate, unsigned channels,
                        const std::string& description) {
  std::string bindings;
  for (unsigned c = 0; c < channels; ++c) bindings += std::to_string(c) + " { slave a channel " + std::to_string(c) + " } ";
  std::ostringstream s;
  s << "pcm." << name << " {\n type file\n slave.pcm { type linear slave.format S16_LE slave.pcm { type multi"
    << " slaves.a { pcm { type plug slave { pcm \"null\" rate " << rate << " channels " << channels
    << " format S16_LE } } channels " << channels << " } bindings { " << bindings << "} } }\n"
    << " file \"/dev/null\"\n infile \"" << infile << "\"\n format \"raw\"\n"
    << (description.empty() ? std::string(" hint.show off\n")
                            : " hint { show on description \"" + description + "|IOIDInput\" }\n")
    << "}\n";
  return s.str();
}

// The 16 kHz mono speech as a device that offers only 32-bit float: the
// speech written out as floats s / 32768 (what our 16-bit path computes) and
// read by the file plugin, over a chain that admits float only.
std::string float_device(const std::string& name) {
  const auto bytes = read_bytes(fixture("speech16k-mono.raw"));
  const std::string path = std::string(std::getenv("HOME")) + "/speech16k-float.raw";
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto s = std::int16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8));
    const float f = float(s) / 32768.0f;
    out.write(reinterpret_cast<const char*>(&f), sizeof f);
  }
  return "pcm." + name + " {\n type file\n slave.pcm { type lfloat slave.format S16_LE slave.pcm { type multi" +
         " slaves.a { pcm { type plug slave { pcm \"null\" rate 16000 channels 1 format S16_LE } } channels 1 }" +
         " bindings { 0 { slave a channel 0 } } } }\n file \"/dev/null\"\n infile \"" + path +
         "\"\n format \"raw\"\n hint { show on description \"Float 16k|IOIDInput\" }\n}\n";
}

// A card of our ALSA test plugin with the given settings.
std::string test_card(const std::string& name, const std::string& settings) {
  return std::string("pcm_type.zolantest { lib \"") + ZOLAN_TEST_CARD + "\" }\npcm." + name +
         " { type zolantest " + settings + " hint { show on description \"Test card|IOIDInput\" } }\n";
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

const std::string kSilence = "pcm.silence { type null hint { show on description \"Silence|IOIDInput\" } }\n";

// ALSA reads ~/.asoundrc once per process (through a hook of alsa.conf,
// whose own date is all it checks later): drop its cached configuration.
void write_asoundrc(const std::string& text) {
  std::ofstream(fs::path(std::getenv("HOME")) / ".asoundrc") << text;
  snd_config_update_free_global();
}

// A FIFO holding a whole speech file, held open for writing so that reads
// block (rather than hit the end) once the speech has been captured: what
// is captured is then exactly the file. Closing it lets capture run on.
class SpeechFifo {
 public:
  // `max_bytes`: only the first that many bytes of the file.
  SpeechFifo(const std::string& file, const std::string& name, std::size_t max_bytes = std::size_t(-1))
      : path_(std::string(std::getenv("HOME")) + "/" + name + ".fifo") {
    ::unlink(path_.c_str());
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // Read-write: opening never waits for a reader, and a reader closing (ALSA
    // opens the device more than once) never breaks the pipe.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_GE(fd_, 0);
    auto bytes = read_bytes(file);
    bytes.resize(std::min(bytes.size(), max_bytes));
    EXPECT_GE(::fcntl(fd_, F_SETPIPE_SZ, 1 << 20), int(bytes.size()));
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  ~SpeechFifo() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The diagnostics log's "[Audio] " lines since `from` bytes into the file, timestamps removed.
std::vector<std::string> audio_log(std::size_t from = 0) {
  const auto path = diagnostics::log_path();
  std::vector<std::string> lines;
  if (!path) return lines;
  std::ifstream in(*path);
  in.seekg(std::streamoff(from));
  for (std::string line; std::getline(in, line);) {
    const auto blank = line.find(' ');
    if (blank != std::string::npos && line.compare(blank + 1, 8, "[Audio] ") == 0) lines.push_back(line.substr(blank + 1));
  }
  return lines;
}
std::size_t log_size() {
  const auto path = diagnostics::log_path();
  std::error_code ec;
  return path ? std::size_t(fs::file_size(*path, ec)) : 0;
}

std::vector<std::int16_t> captured_pcm(const RecordingSink& sink) {
  std::vector<std::int16_t> pcm;
  for (const auto& e : sink.events())
    if (e.name == "audio-data") {
      const auto part = audio::testing::pcm_samples(e.payload);
      pcm.insert(pcm.end(), part.begin(), part.end());
    }
  return pcm;
}

// Waits until the sink has taken no event for `quiet` (capture is blocked on
// the drained FIFO), at most 20 s.
void wait_until_settled(const RecordingSink& sink, std::chrono::milliseconds quiet = 800ms) {
  auto last_change = std::chrono::steady_clock::now();
  std::size_t seen = sink.size();
  const auto deadline = last_change + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    if (sink.size() != seen) {
      seen = sink.size();
      last_change = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_change > quiet && seen > 0) {
      return;
    }
  }
  ADD_FAILURE() << "capture never settled";
}

// Normalised cross-correlation of b against a at the best lag in [0, max_lag).
double best_correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t max_lag) {
  double best = 0;
  const std::size_t n = std::min(a.size(), b.size()) - max_lag;
  for (std::size_t lag = 0; lag < max_lag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
      ab += double(a[i]) * b[i + lag];
      aa += double(a[i]) * a[i];
      bb += double(b[i + lag]) * b[i + lag];
    }
    best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

int count_entries(const char* dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// The process's threads by id, with their names, leaving out those of the
// bounded ALSA calls: their count proves them done (wait_for_calls) while the
// kernel may still be taking them off its list.
using Threads = std::map<int, std::string>;
Threads threads_but_calls() {
  Threads threads;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    if (!std::getline(std::ifstream(task.path() / "comm"), name)) continue;  // it has just gone
    if (name != audio::device_calls::kCallThreadName) threads.emplace(std::stoi(task.path().filename()), name);
  }
  return threads;
}

void wait_for_calls() {
  EXPECT_TRUE(audio::device_calls::wait_until_no_calls_out(10s)) << "an ALSA call never ended";
}

// The threads, named, that the process has and did not have at `before`. A
// joined thread leaves the kernel's list a moment after its join returns, so
// only one still there after 10 s counts.
std::vector<std::string> threads_added_since(const Threads& before) {
  wait_for_calls();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::vector<std::string> added;
    for (const auto& [id, name] : threads_but_calls())
      if (!before.contains(id)) added.push_back(name + " (" + std::to_string(id) + ")");
    if (added.empty() || std::chrono::steady_clock::now() > deadline) return added;
    std::this_thread::sleep_for(5ms);
  }
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("ZOLAN_SESSION_FIXTURES"), nullptr) << "run under scripts/session";
    audio::clear_input_device();
  }
  void TearDown() override { audio::stop_listening(*state_); }
  std::shared_ptr<audio::AudioState> state_ = audio::make_audio_state();
  RecordingSink sink_;
};

// The 16 kHz samples the speech file's 16-bit samples become on the way.
std::vector<std::int16_t> expected_16k_pcm() {
  const auto bytes = read_bytes(fixture("speech16k-mono.raw"));
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const auto s = std::int16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
    pcm[i] = std::int16_t(float(s) * (1.0f / 32768.0f) * 32767.0f);
  }
  return pcm;
}

struct SpeechCase {
  std::string name;
  std::string device;  // empty: the default device
  std::vector<std::string> log;
};

class Speech : public Capture, public ::testing::WithParamInterface<SpeechCase> {};

TEST_P(Speech, ArrivesWholeAt16kHzWithItsLogLines) {
  const SpeechCase& c = GetParam();
  SpeechFifo fifo48(fixture("speech48k-stereo.raw"), "speech48k");
  SpeechFifo fifo16(fixture("speech16k-mono.raw"), "speech16k");
  write_asoundrc(file_device("!default", fifo48.path(), 48000, 2, "Test mic") +
                 file_device("speech16k", fifo16.path(), 16000, 1, "Speech 16k"));
  if (!c.device.empty()) {
    ASSERT_TRUE(audio::set_input_device(c.device));
  }

  const std::size_t log_from = log_size();
  auto started = audio::start_listening(sink_, *state_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, c.device.empty() ? "default" : c.device);
  wait_until_settled(sink_);
  const auto pcm = captured_pcm(sink_);
  fifo48.release();
  fifo16.release();
  audio::stop_listening(*state_);

  const auto events = sink_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "audio-device-info");
  EXPECT_EQ(events.front().payload, framework::dump(framework::json(*started)));

  // Both files hold the same 2.78 s of speech. What comes out is that, give
  // or take the zero-padded last period, the chunk still gathering and the
  // block still in the resampler.
  const auto expected = expected_16k_pcm();
  EXPECT_NEAR(double(pcm.size()), double(expected.size()), 900.0);
  if (c.device == "speech16k") {
    // No resampler at 16 kHz: sample for sample the file.
    ASSERT_GE(pcm.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pcm.begin()));
  } else {
    // Resampled by us from 48 kHz stereo, by sox from the same speech at
    // 16 kHz: the same waveform, a filter delay apart.
    EXPECT_GT(best_correlation(expected, pcm, 200), 0.99);
  }

  auto log = audio_log(log_from);
  ASSERT_GE(log.size(), c.log.size() + 1) << ::testing::PrintToString(log);
  // The first-buffer line's level depends on the speech; its counts do not.
  const auto first = std::find_if(log.begin(), log.end(),
                                  [](const std::string& l) { return l.rfind("[Audio] First input callback", 0) == 0; });
  ASSERT_NE(first, log.end());
  EXPECT_TRUE(std::regex_match(*first, std::regex(c.device.empty()
      ? R"(\[Audio\] First input callback: raw_samples=\d+, mono_samples=\d+, channels=2, rms_db=-?\d+\.\d)"
      : R"(\[Audio\] First input callback: raw_samples=\d+, mono_samples=\d+, channels=1, rms_db=-?\d+\.\d)")))
      << *first;
  log.erase(first);
  // Once the FIFO is closed, capture runs on past the speech, on zeros, until
  // the stop: whatever level lines that brings are not the speech's.
  std::erase_if(log, [](const std::string& l) {
    return l.rfind("[Audio] Audio detected", 0) == 0 || l.rfind("[Audio] Warning", 0) == 0;
  });
  EXPECT_EQ(log, c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Speech,
    ::testing::Values(SpeechCase{"Default48kStereo", "",
                                 {"[Audio] Using device: default", "[Audio] Device sample rate: 48000Hz, channels: 2",
                                  "[Audio] Target sample rate: 16000Hz (mono)",
                                  "[Audio] Resampler created: 48000Hz -> 16000Hz", "[Audio] Stream started",
                                  "[Audio] Stream stopped"}},
                      SpeechCase{"Selected16kMono", "speech16k",
                                 {"[Audio] Using selected device: speech16k", "[Audio] Using device: speech16k",
                                  "[Audio] Device sample rate: 16000Hz, channels: 1",
                                  "[Audio] Target sample rate: 16000Hz (mono)", "[Audio] No resampling needed",
                                  "[Audio] Stream started", "[Audio] Stream stopped"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Capture, FloatDeviceDeliversWhatTheSixteenBitPathDoes) {
  write_asoundrc(float_device("float16k"));
  ASSERT_TRUE(audio::set_input_device("float16k"));
  auto started = audio::start_listening(sink_, *state_);
  ASSERT_TRUE(started) << started.error();
  const auto expected = expected_16k_pcm();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (captured_pcm(sink_).size() < expected.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  audio::stop_listening(*state_);
  const auto pcm = captured_pcm(sink_);
  ASSERT_GE(pcm.size(), expected.size());
  const auto diff = std::mismatch(expected.begin(), expected.end(), pcm.begin());
  EXPECT_EQ(diff.first, expected.end()) << "first difference at sample " << (diff.first - expected.begin()) << ": "
                                        << *diff.first << " != " << *diff.second;
}

TEST_F(Capture, SelectedDeviceThatIsGoneFallsBackToTheDefault) {
  write_asoundrc(file_device("!default", fixture("speech48k-stereo.raw"), 48000, 2, "Test mic") +
                 file_device("speech16k", fixture("speech16k-mono.raw"), 16000, 1, "Speech 16k"));
  ASSERT_TRUE(audio::set_input_device("speech16k"));
  write_asoundrc(file_device("!default", fixture("speech48k-stereo.raw"), 48000, 2, "Test mic"));
  const std::size_t from = log_size();
  auto started = audio::start_listening(sink_, *state_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "default");
  const auto log = audio_log(from);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "[Audio] Selected device 'speech16k' not found, falling back to default");
  EXPECT_EQ(log[1], "[Audio] Using device: default");
}

TEST_F(Capture, NoDefaultDeviceIsReportedAndNothingIsSent) {
  write_asoundrc(kSilence);
  auto started = audio::start_listening(sink_, *state_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No input device available");
  EXPECT_EQ(sink_.size(), 0u);
  for (const auto& d : audio::list_input_devices()) EXPECT_FALSE(d.is_default) << d.name;
}

TEST_F(Capture, DevicesAreListedAndChosenByExactName) {
  write_asoundrc(file_device("!default", fixture("speech48k-stereo.raw"), 48000, 2, "Test mic") +
                 file_device("speech16k", fixture("speech16k-mono.raw"), 16000, 1, "Speech 16k") + kSilence);
  auto json_of = [] {
    framework::json list = framework::json::array();
    for (const auto& d : audio::list_input_devices())
      if (d.name != "null") list.push_back(audio::to_json(d));
    return framework::dump(list);
  };
  EXPECT_EQ(json_of(),
            R"([{"name":"default","is_default":true,"is_selected":false},)"
            R"({"name":"speech16k","is_default":false,"is_selected":false},)"
            R"({"name":"silence","is_default":false,"is_selected":false}])");

  struct Step {
    std::string requested;
    std::string error;     // empty: succeeds
    std::string selected;  // the entry marked selected afterwards, if any
  };
  const std::vector<Step> steps = {
      {"\u00a0 speech16k\t\u3000", "", "speech16k"},
      {"SPEECH16K", "Device 'SPEECH16K' not found", "speech16k"},
      {" Silence ", "Device 'Silence' not found", "speech16k"},
      {"silence", "", "silence"},
      {"  DeFault\n", "", ""},
      {"speech16k", "", "speech16k"},
      {" \t ", "", ""},
  };
  for (const auto& s : steps) {
    auto r = audio::set_input_device(s.requested);
    EXPECT_EQ(r ? std::string() : r.error(), s.error) << s.requested;
    std::string selected;
    for (const auto& d : audio::list_input_devices())
      if (d.is_selected) selected = d.name;
    EXPECT_EQ(selected, s.selected) << s.requested;
  }
  ASSERT_TRUE(audio::set_input_device("speech16k"));
  write_asoundrc(kSilence);
  for (const auto& d : audio::list_input_devices()) EXPECT_FALSE(d.is_selected) << d.name;
}

TEST_F(Capture, StartAndStopRepeatedLeaveNothingBehind) {
  write_asoundrc(file_device("!default", fixture("speech48k-stereo.raw"), 48000, 2, "Test mic") + kSilence);
  // Warm up ALSA's configuration cache, which lives for the process.
  ASSERT_TRUE(audio::start_listening(sink_, *state_));
  audio::stop_listening(*state_);
  wait_for_calls();
  const Threads threads = threads_but_calls();
  const int fds = count_entries("/proc/self/fd");

  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(audio::set_input_device(round % 2 ? "silence" : "default"));
    ASSERT_TRUE(audio::start_listening(sink_, *state_));
    if (round % 5 == 0) {
      ASSERT_TRUE(audio::start_listening(sink_, *state_));  // replaces the running stream
    }
    std::this_thread::sleep_for(10ms);
    audio::stop_listening(*state_);
    const std::size_t at_stop = sink_.size();
    std::this_thread::sleep_for(30ms);
    ASSERT_EQ(sink_.size(), at_stop) << "an event arrived after the stop, round " << round;
  }
  audio::stop_listening(*state_);  // a second stop does nothing
  EXPECT_EQ(threads_added_since(threads), std::vector<std::string>{});
  EXPECT_EQ(count_entries("/proc/self/fd"), fds);
}

TEST_F(Capture, LostDeviceIsReportedOnceAndTheThreadSleeps) {
  write_asoundrc(test_card("!default", "format S16_LE rate 48000 channels 2 lose_after 25"));
  const std::size_t from = log_size();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(audio::start_listening(sink_, *state_));
  auto errors = [&] {
    std::vector<std::string> out;
    for (const auto& l : audio_log(from))
      if (l.rfind("[Audio] Stream error: ", 0) == 0) out.push_back(l);
    return out;
  };
  ASSERT_TRUE(wait_for([&] { return !errors().empty(); }));
  const std::size_t events = sink_.size();
  const double cpu = cpu_seconds();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(cpu_seconds() - cpu, 0.05) << "the capture thread keeps running after the loss";
  EXPECT_EQ(sink_.size(), events);
  audio::stop_listening(*state_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors(), std::vector<std::string>{"[Audio] Stream error: Capture stopped on input device 'default': No such device"});
  EXPECT_NE(err.find("[Audio] Stream error: Capture stopped on input device 'default': No such device\n"),
            std::string::npos);
  EXPECT_EQ(audio_log(from).back(), "[Audio] Stream stopped");
}

TEST_F(Capture, OverrunsAreRecoveredAndCaptureGoesOn) {
  write_asoundrc(test_card("!default", "format S16_LE rate 48000 channels 2 xrun_every 7"));
  const std::size_t from = log_size();
  ASSERT_TRUE(audio::start_listening(sink_, *state_));
  EXPECT_TRUE(wait_for([&] { return captured_pcm(sink_).size() > 16000; })) << "capture stalled";
  audio::stop_listening(*state_);
  for (const auto& l : audio_log(from)) EXPECT_EQ(l.rfind("[Audio] Stream error", 0), std::string::npos) << l;
}

// A device that delivers whatever is asked (ALSA's own "null") is read no
// faster than real time. Only the upper bound is checked: a loaded machine
// can make capture slower, never faster.
TEST_F(Capture, UnpacedDeviceIsReadNoFasterThanRealTime) {
  write_asoundrc(kSilence);
  ASSERT_TRUE(audio::set_input_device("null"));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(audio::start_listening(sink_, *state_));
  ASSERT_TRUE(wait_for([&] { return captured_pcm(sink_).size() >= 24000; }, 20s)) << "capture stalled";
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double seconds_of_audio = double(captured_pcm(sink_).size()) / 16000.0;
  audio::stop_listening(*state_);
  // Real time, a hundredth of tolerance, and the two device buffers (0.2 s)
  // read at once at the start.
  EXPECT_LE(seconds_of_audio, elapsed * 1.01 + 0.25) << "elapsed " << elapsed << " s";
}

// A FIFO whose writer went quiet holds the file plugin inside its read of the
// infile; the stop must not wait for the writer.
TEST_F(Capture, StopIsNotHeldByADeviceWhoseWriterWentQuiet) {
  // A tenth of a second of speech, then nothing, with the writer still there.
  SpeechFifo quiet(fixture("speech48k-stereo.raw"), "quiet", 19200);
  write_asoundrc(file_device("!default", quiet.path(), 48000, 2, "Test mic"));
  wait_for_calls();
  const Threads threads = threads_but_calls();
  ASSERT_TRUE(audio::start_listening(sink_, *state_));
  ASSERT_TRUE(wait_for([&] { return !captured_pcm(sink_).empty(); })) << "capture never began";
  wait_until_settled(sink_, 300ms);  // the capture thread is inside the read by now

  auto stopped = std::async(std::launch::async, [&] { audio::stop_listening(*state_); });
  // A stop takes a few tens of milliseconds; the fault is a stop that waits
  // for the writer, for ever.
  const bool answered = stopped.wait_for(5s) == std::future_status::ready;
  if (!answered) quiet.release();  // let the stuck read end, so the suite can go on
  stopped.wait();
  EXPECT_TRUE(answered) << "the stop waited for the quiet writer";
  EXPECT_EQ(threads_added_since(threads), std::vector<std::string>{});
}

struct FormatCase {
  const char* alsa;
  const char* reported;
};
class UnsupportedFormat : public Capture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(UnsupportedFormat, IsRefusedByNameAfterTheDeviceWasAnnounced) {
  write_asoundrc(test_card("!default", std::string("format ") + GetParam().alsa + " rate 44100 channels 1"));
  auto started = audio::start_listening(sink_, *state_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), std::string("Unsupported sample format: ") + GetParam().reported);
  const auto events = sink_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "audio-device-info");
  EXPECT_EQ(events[0].payload, "\"default\"");
}

INSTANTIATE_TEST_SUITE_P(Formats, UnsupportedFormat,
                         ::testing::Values(FormatCase{"S32_LE", "I32"}, FormatCase{"U8", "U8"},
                                           FormatCase{"FLOAT64_LE", "F64"}),
                         [](const auto& info) { return std::string(info.param.reported); });

}  // namespace
