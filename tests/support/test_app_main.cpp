// zolan-test-app: the real program (same builder chain, same embedded page,
// same bridge) plus one probe component for end-to-end suites.
//
// ZOLAN_TEST_SCENARIO=<file.js> injects the file into the page after
// probe.js (both run at document start, under the page's policy). The
// scenario talks to the native side only through the real bridge:
//   probe.invoke(cmd, args)  -> the bridge's answer (value or string rejection)
//   probe.listen(event)      -> forwards every such event to standard output
//   probe.log(value)         -> "[TestProbe] <json>" on standard output
//   probe.exit(code)         -> ends the program
// The event "test:documents" prints how many documents of the window hold
// event listeners: {"label": <payload>, "documents": N}.
// The event "test:emit" {"event": E, "count": N, "payload": P} emits P as E
// N times from a thread other than the UI thread (the way capture emits
// "audio-data"), so a suite can push tens of thousands of native events
// through the real hand-off, window and page.
// The event "test:memory" prints the program's resident memory at that point
// of the UI thread's work: {"memory": <payload>, "rss": bytes}.
// ZOLAN_TEST_WATCH="<event> ..." prints each of those events as the native
// side sees it, from before setup on (the page may not listen yet):
// {"watched": <event>, "payload": <payload>, "afterStartupMs": N}.
#include <fstream>
#include <sstream>

#include "framework/app.h"
#include "lib/shell.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// VmRSS of /proc/self/status, in bytes; 0 when it cannot be read.
long long resident_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

class TestProbe final : public framework::Component {
 public:
  std::string_view name() const override { return "test-probe"; }
  std::vector<std::string> page_scripts() const override {
    std::vector<std::string> scripts;
    const char* scenario = g_getenv("ZOLAN_TEST_SCENARIO");
    if (!scenario) return scripts;
    scripts.push_back(read_file(ZOLAN_SOURCE_DIR "/tests/support/probe.js"));
    scripts.push_back(read_file(scenario));
    return scripts;
  }
  void on_startup(framework::App& app) override {
    app.listen("test:log", [](const framework::json& payload) { framework::out("[TestProbe] " + framework::dump(payload)); });
    app.listen("test:documents", [&app](const framework::json& payload) {
      framework::out("[TestProbe] " + framework::dump(framework::json{
                                          {"label", payload}, {"documents", app.listening_documents("main").size()}}));
    });
    app.listen("test:emit", [&app](const framework::json& request) {
      const std::string event = request.value("event", std::string("test:emitted"));
      const int count = request.value("count", 0);
      std::string payload = framework::dump(request.value("payload", framework::json()));
      app.spawn([&app, event, count, payload = std::move(payload)] {
        for (int i = 0; i < count; ++i) (void)app.emit_json(event, payload);
      });
    });
    app.listen("test:memory", [](const framework::json& label) {
      framework::out("[TestProbe] " + framework::dump(framework::json{{"memory", label}, {"rss", resident_bytes()}}));
    });
    app.listen("test:exit", [&app](const framework::json& payload) {
      app.exit(payload.is_number_integer() ? payload.get<int>() : 0);
    });
    const gint64 started = g_get_monotonic_time();
    std::istringstream watched(g_getenv("ZOLAN_TEST_WATCH") ? g_getenv("ZOLAN_TEST_WATCH") : "");
    for (std::string event; watched >> event;) {
      app.listen(event, [event, started](const framework::json& payload) {
        framework::out("[TestProbe] " + framework::dump(framework::json{
                                            {"watched", event},
                                            {"payload", payload},
                                            {"afterStartupMs", (g_get_monotonic_time() - started) / 1000}}));
      });
    }
  }
};

}  // namespace

int main() {
  run_with(std::move(make_builder().plugin(std::make_unique<TestProbe>())));
}
