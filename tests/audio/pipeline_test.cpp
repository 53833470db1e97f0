// The per-buffer pipeline driven buffer by buffer with a recording sink and
// a stand-in resampler whose chunks are easy to recognise.
#include "audio/pipeline.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>

#include "recording_sink.h"

namespace {

using audio::testing::RecordingSink;

// Drives the audio pipeline one buffer at a time and compares what comes out with expected text.
// Each table entry supplies input buffers, and the parameterised test feeds them in order through
// one recording sink and, for resampled cases, one resampler state, so leftover samples and
// counters carry from buffer to buffer. The recorded events are then folded into a compact
// transcript, while captured stdout and stderr are reduced to their "[Audio] " lines. The session
// counters live outside the test objects, so they must be reset before a run. Two separate tests
// check the -50 dB constant and the reset itself.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The float nearest 10^-2.5: a full-scale-relative level of exactly -50 dB.
constexpr float kMinus50 = 0.0031622776601683794f;

// Answers each 1024-sample chunk with its first sample, so the output shows
// which input samples each chunk started at; refuses the calls listed.
class ChunkProbe final : public audio::Resampler {
 public:
  explicit ChunkProbe(std::set<int> refused) : refused_(std::move(refused)) {}
  std::size_t input_frames() const override { return audio::RESAMPLER_CHUNK_SIZE; }
  framework::Result<std::span<const std::vector<float>>> process(
      std::span<const std::span<const float>> input) override {
    // The count goes up before the lookup, so refused numbers start at 1 and a refused call uses
    // up its number: with {2}, the first and third chunks still answer.
    if (refused_.contains(++calls_)) return framework::fail("chunk refused");
    // Kept in a member because the returned span only points at it; a result is good until the
    // next successful call replaces it. The first channel must hold at least one sample.
    out_ = {{input[0].front()}};
    return std::span<const std::vector<float>>(out_);
  }

 private:
  std::set<int> refused_;
  int calls_ = 0;
  std::vector<std::vector<float>> out_;
};

struct Buffers {
  std::vector<float> samples;
  unsigned channels = 1;
  // How many times in a row the same samples are submitted, each time as a separate buffer; {{},
  // 1, 300} means 300 empty mono buffers.
  int repeat = 1;
};

// Mono samples i / 65536 for the global sample index i: chunk k starts at
// 1024 k, which the probe turns into PCM trunc(k / 64 * 32767).
Buffers ramp(std::size_t from, std::size_t count) {
  Buffers b;
  for (std::size_t i = from; i < from + count; ++i) b.samples.push_back(float(i) / 65536.0f);
  return b;
}

struct Case {
  std::string name;
  std::vector<Buffers> buffers;
  // When false the pipeline gets a null resampler and the samples go out at the rate they came in.
  bool resampled = false;          // a 48 kHz session (with the chunk probe)
  // Call numbers counted from 1, read only when resampled is set.
  std::set<int> refused_chunks;
  // A refused event fails before the sink stores it, so it can't appear in the transcript.
  std::string refused_event;       // the sink refuses this event
  std::set<std::string> ignored;   // events left out of the transcript
  std::vector<std::string> events;  // transcript; runs of one event as "<event> xN"
  std::vector<std::string> log;     // every "[Audio] " line, in order
  // Compared even when left empty, so an unexpected "[Audio] " line on standard error fails the
  // case.
  std::vector<std::string> errors;  // standard error lines
};

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case; failures then show the case name instead of a dump of the object.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string describe(const audio::testing::Event& e) {
  if (e.name != "audio-data") return e.name + " " + e.payload;
  std::ostringstream s;
  s << "audio-data [";
  // Byte pairs become signed samples, low byte first: 255,63 is 0x3FFF, shown as 16383. Other
  // events keep their payload text untouched, so number formatting such as -6.0206003 is checked
  // too.
  const auto pcm = audio::testing::pcm_samples(e.payload);
  for (std::size_t i = 0; i < pcm.size(); ++i) s << (i ? "," : "") << pcm[i];
  s << "]";
  return s.str();
}

std::vector<std::string> transcript(const std::vector<audio::testing::Event>& events,
                                    const std::set<std::string>& ignored) {
  std::vector<std::pair<std::string, int>> runs;
  for (const auto& e : events) {
    // Skipped before runs are compared, so an ignored event between two equal ones doesn't split
    // their run: level, data, level becomes "audio-level -60 x2" when data is ignored.
    if (ignored.contains(e.name)) continue;
    std::string line = describe(e);
    if (!runs.empty() && runs.back().first == line)
      ++runs.back().second;
    else
      runs.emplace_back(std::move(line), 1);
  }
  std::vector<std::string> out;
  for (const auto& [line, n] : runs) out.push_back(n == 1 ? line : line + " x" + std::to_string(n));
  return out;
}

// Keeps only lines that begin with the prefix; a match further along the line doesn't count, and
// other output is dropped.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Must stay above the case table, which copies it while being built: globals in one source file
// are initialised in order of definition.
const std::string kSilentWarning =
    "[Audio] Warning: Microphone appears to be silent. Check if mic is muted or wrong device selected.";
// Raw counts interleaved samples and mono counts frames after mixing down, so three stereo samples
// give raw 3 and mono 2.
std::string first(int raw, int mono, int channels, const char* db) {
  return "[Audio] First input callback: raw_samples=" + std::to_string(raw) + ", mono_samples=" +
         std::to_string(mono) + ", channels=" + std::to_string(channels) + ", rms_db=" + db;
}

// Levels are reported on every tenth buffer, starting with the first, and the quiet count advances
// only on those ticks. In the -50 dB case, 140 empty buffers give 14 ticks (1 to 131), the loud
// buffer is number 141, and the next 149 give 14 more (151 to 281); one further buffer would make
// a fifteenth. In the gathering case, 960 + 960 leaves 896 samples after one chunk, the third
// buffer leaves 832, and 832 + 2100 completes two. Fields must be named in the order Case declares
// them.
const std::vector<Case> kCases = {
    {.name = "EmptyBufferReportsTheFloorAndSendsNothing",
     .buffers = {{{}, 2}},
     .events = {"audio-level -60"},
     .log = {first(0, 0, 2, "-60.0")}},
    {.name = "ZerosAndNaNAreTheFloorAndQuiet",
     // Ticks fall on buffers 1 and 11: zeros, then a NaN buffer.
     .buffers = {{{0.0f, 0.0f}, 1}, {{}, 1, 9}, {{0.5f, kNaN}, 1}},
     .ignored = {"audio-data"},
     .events = {"audio-level -60 x2"},
     .log = {first(2, 2, 1, "-60.0")}},
    {.name = "OddStereoCountDividesTheLeftoverByTwo",
     .buffers = {{{0.2f, 0.4f, 0.6f}, 2}},
     .ignored = {"audio-level", "audio-detected"},
     .events = {"audio-data [9830,9830]"},
     .log = {first(3, 2, 2, "-10.5"), "[Audio] Audio detected at -10.5 dB"}},
    {.name = "PcmClampsScalesBy32767AndTruncates",
     .buffers = {{{1.0f, 2.0f, -1.0f, -3.0f, 0.5f, -0.5f, kNaN, kInf, -kInf, 0.25f, -0.0001f}, 1}},
     .ignored = {"audio-level", "audio-detected"},
     .events = {"audio-data [32767,32767,-32767,-32767,16383,-16383,0,32767,-32767,8191,-3]"},
     .log = {first(11, 11, 1, "-60.0")}},
    {.name = "SixteenKilohertzBuffersPassStraightThrough",
     .buffers = {{{0.5f}, 1}, {{0.25f, 0.25f, 0.25f}, 1}},
     .ignored = {"audio-level", "audio-detected"},
     .events = {"audio-data [16383]", "audio-data [8191,8191,8191]"},
     .log = {first(1, 1, 1, "-6.0"), "[Audio] Audio detected at -6.0 dB"}},
    {.name = "WarningOnTheFifteenthQuietTickOnly",
     // 300 buffers: ticks on buffers 1, 11, ..., 291; the 15th is buffer 141.
     .buffers = {{{}, 1, 300}},
     .events = {"audio-level -60 x15", "audio-silence-warning null", "audio-level -60 x15"},
     .log = {first(0, 0, 1, "-60.0"), kSilentWarning}},
    {.name = "MinusFiftyIsLoudAndRestartsTheQuietCount",
     // 14 quiet ticks, one at exactly -50 dB, 14 quiet ticks: never 15 in a row.
     .buffers = {{{}, 1, 140}, {{kMinus50, kMinus50}, 2}, {{}, 1, 149}},
     .ignored = {"audio-data"},
     .events = {"audio-level -60 x14", "audio-level -50", "audio-detected null", "audio-level -60 x14"},
     .log = {first(0, 0, 1, "-60.0"), "[Audio] Audio detected at -50.0 dB"}},
    {.name = "FirstLoudTickAfterAWarningDetectsTwice",
     .buffers = {{{}, 1, 150}, {{0.5f}, 1}},
     .ignored = {"audio-data"},
     .events = {"audio-level -60 x15", "audio-silence-warning null", "audio-level -6.0206003",
                "audio-detected null x2"},
     .log = {first(0, 0, 1, "-60.0"), kSilentWarning, "[Audio] Audio detected at -6.0 dB",
             "[Audio] Audio detected, clearing silence warning"}},
    {.name = "LaterLoudTickAfterAWarningDetectsOnce",
     .buffers = {{{0.5f}, 1}, {{}, 1, 159}, {{0.5f}, 1}},
     .ignored = {"audio-data"},
     .events = {"audio-level -6.0206003", "audio-detected null", "audio-level -60 x15", "audio-silence-warning null",
                "audio-level -6.0206003", "audio-detected null"},
     .log = {first(1, 1, 1, "-6.0"), "[Audio] Audio detected at -6.0 dB", kSilentWarning,
             "[Audio] Audio detected, clearing silence warning"}},
    {.name = "ResamplingGathersWholeChunks",
     // 960 samples complete no chunk; 1920 complete one; a buffer that
     // completes two sends both outputs in one event.
     .buffers = {ramp(0, 960), ramp(960, 960), ramp(1920, 960), ramp(2880, 2100)},
     .resampled = true,
     .ignored = {"audio-level", "audio-detected"},
     .events = {"audio-data [0]", "audio-data [511]", "audio-data [1023,1535]"},
     .log = {first(960, 960, 1, "-41.5"), "[Audio] Audio detected at -41.5 dB"}},
    {.name = "RefusedChunkIsDroppedAlone",
     .buffers = {ramp(0, 3072)},
     .resampled = true,
     .refused_chunks = {2},
     .ignored = {"audio-level", "audio-detected"},
     .events = {"audio-data [0,1023]"},
     .log = {first(3072, 3072, 1, "-31.4"), "[Audio] Audio detected at -31.4 dB",
             "[Audio] Resampling error: chunk refused"},
     .errors = {"[Audio] Resampling error: chunk refused"}},
    {.name = "FailedDataEmitIsReported",
     .buffers = {{{0.5f}, 1}},
     .refused_event = "audio-data",
     .ignored = {"audio-level", "audio-detected"},
     .events = {},
     .log = {first(1, 1, 1, "-6.0"), "[Audio] Audio detected at -6.0 dB",
             "[Audio] Failed to emit audio data: event channel closed"},
     .errors = {"[Audio] Failed to emit audio data: event channel closed"}},
};

class Pipeline : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    // A writable array, since mkdtemp replaces the trailing X characters in place.
    char dir[] = "/tmp/zolan-pipeline-XXXXXX";
    home_ = mkdtemp(dir);
    // Set before the first case runs, so anything that looks up HOME during these cases lands in
    // the temporary directory.
    setenv("HOME", home_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(home_); }
  static inline std::string home_;
};

TEST_P(Pipeline, Transcript) {
  const Case& c = GetParam();
  // Without this, the tick position, quiet count and first-buffer line would depend on which case
  // ran before.
  audio::reset_session_counters();
  RecordingSink sink;
  if (!c.refused_event.empty()) sink.refuse(c.refused_event);
  std::shared_ptr<audio::ResamplerState> resampler;
  // Made once per case, outside the buffer loop, so samples short of a chunk wait for the next
  // buffer.
  if (c.resampled) resampler = audio::make_resampler_state(std::make_unique<ChunkProbe>(c.refused_chunks));

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (const auto& b : c.buffers)
    for (int i = 0; i < b.repeat; ++i) audio::process_audio_f32(b.samples, b.channels, resampler, sink);
  // Both captures end before the checks, so failure messages reach the real output.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(transcript(sink.events(), c.ignored), c.events);
  EXPECT_EQ(lines_with(out, "[Audio] "), c.log);
  EXPECT_EQ(lines_with(err, "[Audio] "), c.errors);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Pipeline, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(PipelineLevel, MinusFiftyConstantReallyIsMinusFifty) {
  // The -50 case above is only meaningful if this holds.
  const float one[] = {kMinus50};
  // Compared exactly rather than within a tolerance, because the case relies on the level sitting
  // right on -50.
  EXPECT_EQ(audio::level_dbfs(one), -50.0f);
}

TEST(PipelineSession, ResetStartsAFreshSession) {
  RecordingSink sink;
  ::testing::internal::CaptureStdout();
  audio::reset_session_counters();
  // 145 empty buffers reach the fifteenth quiet tick at buffer 141, so the reset has a full quiet
  // count and a raised warning to clear.
  for (int i = 0; i < 145; ++i) audio::process_audio_f32({}, 1, nullptr, sink);
  audio::reset_session_counters();
  sink.clear();
  // Eleven buffers tell a reset from a continued count: a fresh session ticks on 1 and 11, while
  // carrying on through buffers 146 to 156 would tick only at 151.
  for (int i = 0; i < 11; ++i) audio::process_audio_f32({}, 1, nullptr, sink);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Counting starts again at buffer 1: ticks on buffers 1 and 11, no warning,
  // and the first-buffer line once per session.
  EXPECT_EQ(transcript(sink.events(), {}), (std::vector<std::string>{"audio-level -60 x2"}));
  // Two, because the capture spans both sessions although the sink was cleared between them.
  EXPECT_EQ(lines_with(out, "[Audio] First input callback").size(), 2u);
}

}  // namespace
