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
