// The indicator watchdog on the session's private bus (run under
// scripts/session): this process owns and releases
// org.kde.StatusNotifierWatcher itself, and hooks that count their calls take
// the indicator's place. Every wait is for an event: a hook being called, or
// a round trip on the bus behind the name changes the watchdog has to see.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <ostream>

#include "framework/core.h"
#include "framework/indicator_watchdog.h"

namespace {

using namespace std::chrono_literals;
namespace iw = framework::indicator_watchdog;

constexpr int kCap = 3;
constexpr auto kNow = 1ms;     // a grace period that is over at once
constexpr auto kNever = 1h;    // one that outlasts the test

GDBusConnection* bus() {
  static GDBusConnection* connection = [] {
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!c) ADD_FAILURE() << "no session bus: run under scripts/session";
    return c;
  }();
  return connection;
}

// Runs the main loop until `done`; false if it never is (a bound for a stuck
// test, not a time anything must happen in).
bool run_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  framework::SourcePtr tick(g_timeout_source_new(100));  // wakes the loop to look at the deadline
  g_source_set_callback(tick.get(), +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick.get(), nullptr);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// Returns once everything the bus sent this connection before a round trip
// of ours has been handled: the name changes the watchdog watches among them.
void settle() {
  bool answered = false;
  g_dbus_connection_call(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                         nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         +[](GObject* source, GAsyncResult* result, gpointer done) {
                           framework::VariantPtr reply(
                               g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
                           *static_cast<bool*>(done) = true;
                         },
                         &answered);
  ASSERT_TRUE(run_until([&] { return answered; }));
}

// The watcher's name, held by this process while the object lives.
class Watcher {
 public:
  Watcher() { own(); }
  ~Watcher() { release(); }

  void own() {
    bool acquired = false;
    id_ = g_bus_own_name_on_connection(
        bus(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer done) { *static_cast<bool*>(done) = true; }, nullptr,
        &acquired, nullptr);
    ASSERT_TRUE(run_until([&] { return acquired; }));
    settle();
  }
  void release() {
    if (!id_) return;
    g_bus_unown_name(std::exchange(id_, 0));
    settle();
  }

 private:
  guint id_ = 0;
};

// What the hooks saw: an indicator that connects once it has been rebuilt
// `connects_after` times.
struct Indicator {
  int connects_after = INT_MAX;
  int checks = 0;
  int rebuilds = 0;
  bool last_answer = false;

  iw::Hooks hooks() {
    return {[this] {
              ++checks;
              return last_answer = rebuilds >= connects_after;
            },
            [this] { ++rebuilds; }};
  }
};

struct RebuildCase {
  const char* name;
  int connects_after;
  int rebuilds;
  friend void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }
};

class WatchdogRebuilds : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(WatchdogRebuilds, UntilTheIndicatorConnectsOrTheCap) {
  const auto& c = GetParam();
  Watcher watcher;
  Indicator indicator{c.connects_after};
  iw::Watchdog dog(bus(), indicator.hooks(), kNow, kCap);
  ASSERT_TRUE(run_until([&] { return indicator.last_answer || indicator.rebuilds == kCap; }));
  EXPECT_EQ(indicator.rebuilds, c.rebuilds);
  EXPECT_FALSE(dog.waiting());

  // A watcher that leaves and comes back asks nothing more of the watchdog.
  const int checks = indicator.checks;
  watcher.release();
  watcher.own();
  EXPECT_EQ(indicator.rebuilds, c.rebuilds);
  EXPECT_EQ(indicator.checks, checks);
  EXPECT_FALSE(dog.waiting());
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchdogRebuilds,
                         ::testing::Values(RebuildCase{"ConnectedFromTheStart", 0, 0},
                                           RebuildCase{"ConnectedAfterOneRebuild", 1, 1},
                                           RebuildCase{"ConnectedAfterTwo", 2, 2},
                                           RebuildCase{"NeverConnected", INT_MAX, kCap}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Watchdog, WaitsForTheWatcherToComeOnTheBus) {
  Indicator indicator{1};
  iw::Watchdog dog(bus(), indicator.hooks(), kNow, kCap);
  settle();  // the watchdog has heard that nobody owns the name
  EXPECT_FALSE(dog.waiting());
  EXPECT_EQ(indicator.checks, 0);

  Watcher watcher;
  ASSERT_TRUE(run_until([&] { return indicator.last_answer; }));
  EXPECT_EQ(indicator.rebuilds, 1);
}

struct EndCase {
  const char* name;
  std::function<void(Watcher&, iw::Watchdog&)> end;
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class WatchdogWaitEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(WatchdogWaitEnds, WithoutARebuild) {
  Watcher watcher;
  Indicator indicator;
  iw::Watchdog dog(bus(), indicator.hooks(), kNever, kCap);
  ASSERT_TRUE(run_until([&] { return dog.waiting(); }));
  GetParam().end(watcher, dog);
  EXPECT_FALSE(dog.waiting());
  EXPECT_EQ(indicator.rebuilds, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchdogWaitEnds,
    ::testing::Values(EndCase{"WatcherLeaves", [](Watcher& w, iw::Watchdog&) { w.release(); }},
                      EndCase{"IndicatorConnects",
                              [](Watcher&, iw::Watchdog& dog) {
                                dog.connection_changed(false);
                                ASSERT_TRUE(dog.waiting());
                                dog.connection_changed(true);
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Watchdog, EndsItsWatchAndItsWaitWithIt) {
  Watcher watcher;
  Indicator indicator;
  {
    iw::Watchdog dog(bus(), indicator.hooks(), kNow, kCap);
    ASSERT_TRUE(run_until([&] { return dog.waiting(); }));
  }
  const int checks = indicator.checks;
  watcher.release();
  watcher.own();
  EXPECT_EQ(indicator.checks, checks);
  EXPECT_EQ(indicator.rebuilds, 0);
}

}  // namespace
