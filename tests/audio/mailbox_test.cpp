// The capture thread's mailbox between the real pipeline and a UI thread
// that the test runs by hand: transparent while the UI thread keeps up;
// bounded, in order and reported once per episode when it does not.
#include "audio/mailbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "audio/pipeline.h"
#include "recording_sink.h"

namespace {

using audio::AudioMailbox;
using audio::testing::Event;
using audio::testing::RecordingSink;

// Records what it delivers; what is dispatched to it waits until run().
class ManualUiThread final : public framework::EventSink {
 public:
  framework::Status emit_json(std::string_view event, std::string payload) override {
    delivered.push_back(Event{std::string(event), std::move(payload)});
    return {};
  }
  void dispatch(std::function<void()> fn) override { queued.push_back(std::move(fn)); }
  void run() {
    while (!queued.empty()) {
      auto fn = std::move(queued.front());
      queued.erase(queued.begin());
      fn();
    }
  }
  std::vector<Event> delivered;
  std::vector<std::function<void()>> queued;
};

// 20 ms buffers of a 16 kHz device (no resampling): quiet, then loud.
std::vector<std::vector<float>> session(int quiet, int loud) {
  std::vector<std::vector<float>> buffers(std::size_t(quiet), std::vector<float>(320, 0.0f));
  for (int i = 0; i < loud; ++i) {
    std::vector<float> b(320);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = 0.25f * float((int(k) + i) % 7 - 3) / 3.0f;
    buffers.push_back(std::move(b));
  }
  return buffers;
}

// What the pipeline emits for `buffers`, straight into a recorder.
std::vector<Event> direct(const std::vector<std::vector<float>>& buffers) {
  RecordingSink sink;
  audio::reset_session_counters();
  for (const auto& b : buffers) audio::process_audio_f32(b, 1, nullptr, sink);
  return sink.events();
}

bool same(const Event& a, const Event& b) { return a.name == b.name && a.payload == b.payload; }

std::vector<Event> only(const std::vector<Event>& events, bool audio) {
  std::vector<Event> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out),
               [&](const Event& e) { return (e.name == "audio-data") == audio; });
  return out;
}

std::size_t samples(const std::vector<Event>& events) {
  std::size_t n = 0;
  for (const auto& e : only(events, true)) n += audio::testing::pcm_samples(e.payload).size();
  return n;
}

// Whether `got` is `expected` with some events left out, the rest in order.
bool kept_in_order(const std::vector<Event>& got, const std::vector<Event>& expected) {
  auto at = expected.begin();
  for (const auto& e : got) {
    at = std::find_if(at, expected.end(), [&](const Event& x) { return same(x, e); });
    if (at == expected.end()) return false;
    ++at;
  }
  return true;
}

std::vector<Event> named(const std::vector<Event>& events, std::string_view name) {
  std::vector<Event> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out), [&](const Event& e) { return e.name == name; });
  return out;
}

std::vector<std::string> drop_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("[Audio] UI thread is falling behind", 0) == 0) lines.push_back(l);
  return lines;
}

class Mailbox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/zolan-mailbox-XXXXXX";
    home_ = mkdtemp(dir);
    setenv("HOME", home_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(home_); }
  static inline std::string home_;

  // Feeds `buffers` through the pipeline into the mailbox, letting the UI
  // thread run after every `ui_every` buffers (0: never until the end).
  std::vector<Event> through_mailbox(const std::vector<std::vector<float>>& buffers, int ui_every) {
    audio::reset_session_counters();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      audio::process_audio_f32(buffers[i], 1, nullptr, *mailbox_);
      if (ui_every > 0 && (i + 1) % std::size_t(ui_every) == 0) ui_.run();
    }
    posted_before_run_ = ui_.queued.size();
    ui_.run();
    return ui_.delivered;
  }

  ManualUiThread ui_;
  std::shared_ptr<AudioMailbox> mailbox_ = AudioMailbox::create(ui_);
  std::size_t posted_before_run_ = 0;
};

TEST_F(Mailbox, IsTransparentWhileTheUiThreadKeepsUp) {
  const auto buffers = session(200, 300);
  const auto expected = direct(buffers);
  for (int ui_every : {1, 7, 60}) {
    ui_.delivered.clear();
    ::testing::internal::CaptureStdout();
    const auto got = through_mailbox(buffers, ui_every);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.size(), expected.size()) << "UI thread every " << ui_every << " buffers";
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), same)) << "UI thread every " << ui_every;
    EXPECT_EQ(drop_lines(out), std::vector<std::string>{});
  }
}

TEST_F(Mailbox, UiThreadStuckForTenSecondsGetsTheNewestAudioAndEveryOtherEvent) {
  // 10 s: a silent half (warning at the 141st buffer) and a loud half.
  const auto buffers = session(250, 250);
  const auto expected = direct(buffers);
  ::testing::internal::CaptureStdout();
  const auto got = through_mailbox(buffers, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();

  // One delivery was waiting, not one per event.
  EXPECT_EQ(posted_before_run_, 1u);
  // At most two seconds of audio waited, and it is the newest.
  const auto got_audio = only(got, true), expected_audio = only(expected, true);
  EXPECT_LE(samples(got), 32000u);
  EXPECT_GE(samples(got), 32000u - 320u);
  ASSERT_LE(got_audio.size(), expected_audio.size());
  EXPECT_TRUE(std::equal(got_audio.begin(), got_audio.end(), expected_audio.end() - std::ptrdiff_t(got_audio.size()),
                         same));
  // Level, silence warning and audio detected all arrive...
  const auto got_other = only(got, false), expected_other = only(expected, false);
  ASSERT_EQ(got_other.size(), expected_other.size());
  EXPECT_TRUE(std::equal(got_other.begin(), got_other.end(), expected_other.begin(), same));
  // ... in their places among the audio that was kept.
  EXPECT_TRUE(kept_in_order(got, expected));
  EXPECT_EQ(drop_lines(out),
            std::vector<std::string>{
                "[Audio] UI thread is falling behind: dropping the oldest audio events (more than 2000 ms waiting)"});
}

TEST_F(Mailbox, EveryEpisodeIsReportedOnce) {
  ::testing::internal::CaptureStdout();
  // Stuck for 5 s, caught up, keeping up for 5 s, stuck for 5 s again.
  through_mailbox(session(0, 250), 0);
  through_mailbox(session(0, 250), 10);
  through_mailbox(session(0, 250), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(drop_lines(out).size(), 2u);
}

TEST_F(Mailbox, UiThreadStuckForMinutesKeepsEverySilenceWarningAndAudioDetected) {
  // 4 minutes: loud, quiet long enough for the warning, then loud again; the
  // levels alone pass the count bound after about three minutes.
  std::vector<std::vector<float>> buffers;
  for (const auto& [quiet, loud] : {std::pair{0, 250}, std::pair{500, 11250}})
    for (auto& b : session(quiet, loud)) buffers.push_back(std::move(b));
  const auto expected = direct(buffers);
  ::testing::internal::CaptureStdout();
  const auto got = through_mailbox(buffers, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();

  for (const char* kept : {"audio-silence-warning", "audio-detected"}) {
    const auto want = named(expected, kept);
    EXPECT_FALSE(want.empty()) << kept;
    EXPECT_EQ(named(got, kept).size(), want.size()) << kept;
  }
  EXPECT_TRUE(kept_in_order(got, expected));
  // The page's level ends where the microphone's did.
  ASSERT_FALSE(named(got, "audio-level").empty());
  EXPECT_TRUE(same(named(got, "audio-level").back(), named(expected, "audio-level").back()));
  EXPECT_LE(got.size(), AudioMailbox::kMaxWaitingEvents);
  EXPECT_LE(samples(got), 32000u);
  EXPECT_EQ(drop_lines(out),
            (std::vector<std::string>{
                "[Audio] UI thread is falling behind: dropping the oldest audio events (more than 2000 ms waiting)",
                "[Audio] UI thread is falling behind: dropping the oldest audio events (more than 1024 events waiting)"}));
}

TEST_F(Mailbox, EvenEventsWithoutAudioCannotPileUpForever) {
  // No audio at all: levels, with a warning and an audio detected now and then.
  std::vector<Event> sent;
  for (int i = 0; i < 5000; ++i) {
    sent.push_back({"audio-level", std::to_string(i)});
    if (i % 100 == 99) sent.push_back({i % 200 == 99 ? "audio-silence-warning" : "audio-detected", "null"});
  }
  ::testing::internal::CaptureStdout();
  for (const auto& e : sent) (void)mailbox_->emit_json(e.name, e.payload);
  ui_.run();
  const std::string out = ::testing::internal::GetCapturedStdout();

  const auto& got = ui_.delivered;
  EXPECT_LE(got.size(), AudioMailbox::kMaxWaitingEvents);
  EXPECT_TRUE(kept_in_order(got, sent));
  for (const char* kept : {"audio-silence-warning", "audio-detected"})
    EXPECT_EQ(named(got, kept).size(), named(sent, kept).size()) << kept;
  EXPECT_EQ(named(got, "audio-level").back().payload, "4999");
  EXPECT_EQ(drop_lines(out).size(), 1u);
}

}  // namespace
