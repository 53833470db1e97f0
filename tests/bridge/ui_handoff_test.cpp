// The hand-off of work to the UI thread (App::dispatch) under a producer that
// never lets the queue run empty: the other sources of the main loop still
// get their turn, and the work still runs in call order. The application is
// built but never run; the test thread is the UI thread and runs the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/context.h"

namespace {

using namespace std::chrono_literals;

class UiHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = framework::Builder().build(framework::generate_context());
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
  }
  void TearDown() override {
    stop_producer();
    // Let what is still queued run, so that no task outlives the test.
    while (outstanding_ > 0) g_main_context_iteration(nullptr, TRUE);
    app_.reset();
  }

  // Posts without pause, each task a little work, keeping the queue full
  // (a few thousand tasks ahead of the UI thread, never empty), until stopped
  // or `count` tasks are posted.
  void start_producer(std::uint64_t count = ~std::uint64_t(0)) {
    producer_ = std::thread([this, count] {
      std::uint64_t next = 0;
      while (!stop_ && next < count) {
        if (outstanding_ >= 4096) {
          std::this_thread::yield();
          continue;
        }
        ++outstanding_;
        app_->dispatch([this, seq = next++] {
          ran_.push_back(seq);
          const auto until = std::chrono::steady_clock::now() + 20us;
          while (std::chrono::steady_clock::now() < until) {
          }
          --outstanding_;
        });
      }
    });
  }
  void stop_producer() {
    stop_ = true;
    if (producer_.joinable()) producer_.join();
  }

  std::unique_ptr<framework::App> app_;
  std::thread producer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> outstanding_{0};
  std::vector<std::uint64_t> ran_;  // UI thread only
};

struct Source {
  const char* name;
  int priority;
  bool timer;  // a timeout; otherwise an idle source (how GTK and WebKit queue their work)
};

class OtherSource : public UiHandoff, public ::testing::WithParamInterface<Source> {};

TEST_P(OtherSource, RunsWhileAProducerKeepsTheQueueFull) {
  start_producer();
  while (outstanding_ < 1000) std::this_thread::yield();

  struct Seen {
    GMainLoop* loop;
    std::atomic<bool> producing{true};
    std::atomic<bool> fired{false};
    bool while_producing = false;
  };
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Seen seen{loop};
  auto on_source = +[](gpointer data) -> gboolean {
    auto* s = static_cast<Seen*>(data);
    s->while_producing = s->producing.load();
    s->fired = true;
    g_main_loop_quit(s->loop);
    return G_SOURCE_REMOVE;
  };
  // Should the other source be starved, the producer stops after a while and
  // the loop ends on its own: the test then fails instead of hanging.
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !seen.fired; ++i) std::this_thread::sleep_for(10ms);
    seen.producing = false;
    stop_producer();
  });
  // The hand-off is under way before the other source comes.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  if (GetParam().timer)
    g_timeout_add_full(GetParam().priority, 50, on_source, &seen, nullptr);
  else
    g_idle_add_full(GetParam().priority, on_source, &seen, nullptr);
  g_main_loop_run(loop);
  const std::size_t ran_before = ran_.size();
  watchdog.join();
  g_main_loop_unref(loop);

  EXPECT_TRUE(seen.fired);
  EXPECT_TRUE(seen.while_producing) << "the source ran only once the producer had stopped";
  EXPECT_GT(ran_before, 0u) << "the posted work did not run at all";
}

INSTANTIATE_TEST_SUITE_P(Sources, OtherSource,
                         ::testing::Values(Source{"Timer", G_PRIORITY_DEFAULT, true},
                                           // GTK's redraw and WebKit's IPC run at about this priority.
                                           Source{"HighIdle", G_PRIORITY_HIGH_IDLE, false},
                                           Source{"DefaultIdle", G_PRIORITY_DEFAULT_IDLE, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiHandoff, WorkRunsInCallOrderAcrossIterations) {
  constexpr std::uint64_t kTasks = 20000;
  start_producer(kTasks);
  while (outstanding_ < 1000) std::this_thread::yield();
  // A task posted from the UI thread itself queues behind the others; it never runs inline.
  bool own_ran = false;
  app_->dispatch([&] { own_ran = true; });
  EXPECT_FALSE(own_ran);
  while (ran_.size() < kTasks || !own_ran) g_main_context_iteration(nullptr, TRUE);
  for (std::size_t i = 0; i < ran_.size(); ++i) ASSERT_EQ(ran_[i], i);
}

TEST_F(UiHandoff, OneIterationRunsABoundedBatch) {
  std::atomic<int> ran{0};
  for (std::size_t i = 0; i < 10 * framework::kDispatchBatch; ++i) app_->dispatch([&] { ++ran; });
  g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran, int(framework::kDispatchBatch));
  while (ran < int(10 * framework::kDispatchBatch)) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace
