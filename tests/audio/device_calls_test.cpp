// The audio lane and its bounded calls, with calls that answer only when the
// test lets them: the order operations run in, what a stop cuts short, and a
// call given up on that answers late.
#include "audio/device_calls.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using audio::device_calls::GaveUp;
using audio::device_calls::Lane;
namespace calls = audio::device_calls;

// A call's answer that the test hands out when it chooses.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

// Notes the thread it is destroyed on.
struct Late {
  std::shared_ptr<std::promise<std::thread::id>> released = std::make_shared<std::promise<std::thread::id>>();
  Late() = default;
  Late(Late&& other) noexcept : released(std::move(other.released)) {}
  ~Late() {
    if (released) released->set_value(std::this_thread::get_id());
  }
};

TEST(Lane, AStopCutsShortTheStartsBeforeItRunningOrWaitingAndNothingElse) {
  Lane lane;
  Gate never;  // opened only once the test is done
  std::vector<std::string> ran;
  std::mutex mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
  };
  std::promise<void> calling;
  auto start = [&](std::string name) {
    return [&, name] {
      // The call's thread outlives the test: it holds its own handle on the gate.
      auto answer = calls::call(name, [&calling, name, opened = never.opened] {
        if (name == "running") calling.set_value();
        opened.wait();
        return 0;
      });
      note(name + (answer ? " opened" : answer.error() == GaveUp::Interrupted ? " interrupted" : " timed out"));
    };
  };
  std::promise<void> done;
  lane.post(Lane::Role::Start, start("running"));
  calling.get_future().wait();
  lane.post(Lane::Role::Start, start("waiting"));
  lane.post(Lane::Role::Other, [&] { note("listed"); });
  lane.post(Lane::Role::Stop, [&] { note("stopped"); });
  lane.post(Lane::Role::Start, start("after"));
  lane.post(Lane::Role::Stop, [&] {
    note("stopped again");
    done.set_value();
  });
  done.get_future().wait();
  never.open.set_value();
  EXPECT_EQ(ran, (std::vector<std::string>{"running interrupted", "waiting interrupted", "listed", "stopped",
                                           "after interrupted", "stopped again"}));
}

TEST(Lane, ACallGivenUpOnIsReleasedOnItsOwnThreadAndItsDeviceIsStuckUntilThen) {
  Lane lane;
  Gate gate;
  std::promise<std::expected<Late, GaveUp>> answer;
  std::promise<std::thread::id> lane_thread;
  std::shared_ptr<std::promise<std::thread::id>> released;
  auto calling = std::make_shared<std::promise<void>>();
  lane.post(Lane::Role::Start, [&] {
    lane_thread.set_value(std::this_thread::get_id());
    Late late;
    released = late.released;
    answer.set_value(calls::call("mic", [calling, opened = gate.opened, late = std::move(late)]() mutable {
      calling->set_value();
      opened.wait();
      return std::move(late);
    }));
  });
  calling->get_future().wait();
  lane.post(Lane::Role::Stop, [] {});
  EXPECT_EQ(answer.get_future().get().error(), GaveUp::Interrupted);
  EXPECT_TRUE(calls::stuck("mic"));
  EXPECT_FALSE(calls::stuck("other"));

  auto released_on = released->get_future();
  gate.open.set_value();
  EXPECT_NE(released_on.get(), lane_thread.get_future().get());
  // The call's thread leaves the device once it has let go of everything.
  while (calls::stuck("mic")) std::this_thread::yield();
}

// Holds its destruction until the gate opens.
struct HeldUntil {
  std::shared_future<void> opened;
  HeldUntil(HeldUntil&&) = default;
  explicit HeldUntil(std::shared_future<void> gate) : opened(std::move(gate)) {}
  ~HeldUntil() {
    if (opened.valid()) opened.wait();
  }
};

TEST(Lane, ACallRunsOnANamedThreadThatIsOutUntilItHasLetGoOfWhatItWasHanded) {
  Gate gate;
  std::string name;
  auto answer = calls::call(std::nullopt, [&name, held = HeldUntil(gate.opened)] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    return 0;
  });
  ASSERT_TRUE(answer) << "the call was given up on";
  EXPECT_EQ(name, calls::kCallThreadName);
  // Answered, but still letting go of what it was handed.
  EXPECT_FALSE(calls::wait_until_no_calls_out(std::chrono::milliseconds(50)));
  gate.open.set_value();
  EXPECT_TRUE(calls::wait_until_no_calls_out(std::chrono::seconds(10)));
}

TEST(Lane, ClosingDropsWhatWaitsAndLaterPosts) {
  Gate gate;
  std::atomic<int> ran = 0;
  {
    Lane lane;
    std::promise<void> running;
    lane.post(Lane::Role::Other, [&] {
      running.set_value();
      (void)calls::call(std::nullopt, [opened = gate.opened] {
        opened.wait();
        return 0;
      });
      ++ran;
    });
    lane.post(Lane::Role::Other, [&] { ran += 10; });
    running.get_future().wait();
    lane.close();  // interrupts the call the first one waits on
    lane.post(Lane::Role::Other, [&] { ran += 100; });
  }
  gate.open.set_value();
  EXPECT_EQ(ran, 1);
}

}  // namespace
