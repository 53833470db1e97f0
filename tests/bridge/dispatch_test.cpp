// The program's command table: exact names, argument rules in table order,
// which commands run off the UI thread, and the shell's own bodies that need
// no desktop (drain, launch at login, the dialog command without a window).
// The application is built but never run: no window, no display.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "audio/audio.h"
#include "framework/components/autostart.h"
#include "framework/context.h"
#include "lib/commands.h"
#include "lib/deep_links.h"
#include "test_env.h"

using framework::json;

namespace {

// One reply as the test saw it. The thread id is taken inside the reply callback, so it names the
// thread that answered, which may differ from the one that dispatched.
struct Answer {
  bool ok = false;
  json value;
  std::thread::id thread;
};

// All tests of the suite share one application, so what a test leaves in its state or on disk is
// there for the next one.
class Dispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    framework::Builder builder;
    builder.plugin(std::make_unique<framework::components::Autostart>(std::vector<std::string>{"--minimized"}))
        .manage(std::make_shared<PendingAuthDeepLinks>())
        .manage(audio::make_audio_state())
        .invoke_handler(dispatch_command);
    // A failed build ends the set-up at the assertion and leaves app_ null, which the delete in
    // the tear-down accepts.
    auto built = builder.build(framework::generate_context());
    ASSERT_TRUE(built) << built.error();
    // Ownership passes to the raw static pointer here; TearDownTestSuite gives it back with
    // delete.
    app_ = std::move(*built).release();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Dispatches like the framework does; none when the name is not a command.
  static std::optional<Answer> call(const std::string& cmd, json args = json::object()) {
    // The callback holds its own share of the promise, so a reply that comes after the wait below
    // has given up still has somewhere to go. A command that replied twice would make set_value
    // throw.
    auto promise = std::make_shared<std::promise<Answer>>();
    framework::Invocation inv{cmd, std::move(args), framework::Reply([promise](bool ok, json value) {
                                promise->set_value({ok, std::move(value), std::this_thread::get_id()});
                              })};
    if (!dispatch_command(*app_, inv)) return std::nullopt;
    // Taking the future only now loses nothing: a command that answered inside dispatch_command
    // has already stored its value in the shared state.
    auto future = promise->get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Unknown names give none as well; the recorded failure is what sets a command that stayed
      // silent apart from them.
      ADD_FAILURE() << cmd << " never replied";
      return std::nullopt;
    }
    return future.get();
  }

  static json commands() { return bridge_test::fixture("commands.json").at("commands"); }

  static framework::App* app_;
};
framework::App* Dispatch::app_ = nullptr;

// An argument the command table accepts for the type; any type not listed by name gets a user-like
// record.
json valid(const std::string& type) {
  if (type == "string") return "x";
  if (type == "boolean") return true;
  if (type == "Style[]") return json::array();
  return json{{"id", "u-1"}, {"email", "ada@example.com"}};
}

// A value of the wrong type for the key, and how the error names it.
std::pair<json, std::string> wrong(const std::string& type) {
  // "Style[]" has no branch of its own here, so it shares the last return with the record types.
  if (type == "string") return {5, "invalid type: integer `5`, expected a string"};
  if (type == "boolean") return {"yes", "invalid type: string \"yes\", expected a boolean"};
  return {5, ""};  // record keys: the record's own parser names the fault
}

TEST_F(Dispatch, TableHoldsTheSharedNamesInOrder) {
  std::vector<std::string> expected;
  for (const auto& c : commands()) expected.push_back(c.at("name"));
  std::vector<std::string> names;
  for (auto n : command_names()) names.emplace_back(n);
  // Comparing whole vectors catches a missing, an extra and a moved name alike.
  EXPECT_EQ(names, expected);
}

TEST_F(Dispatch, UnknownNamesAreNotHandled) {
  // Near misses of real names: a changed last letter, a dropped "_cmd", a capital, a trailing
  // space. Lookup must neither trim, fold case nor match prefixes.
  for (const char* name : {"drain_pending_deep_linkz", "start_mouse_hook", "deep-link-received", "Show_overlay",
                           "show_overlay ", "", "plugin:window|show"})
    EXPECT_FALSE(call(name)) << name;
}

TEST_F(Dispatch, MissingKeysAreNamedInTableOrderAndOnTheRightThread) {
  for (const auto& c : commands()) {
    const std::string name = c.at("name");
    const json& required = c.at("required");
    // Each required key takes its turn as the missing one; a command without required keys is
    // skipped. With keys a, b, c and i = 1, the call sends a valid a, no b and 5 for c, and the
    // error must name b.
    for (std::size_t i = 0; i < required.size(); ++i) {
      json args = json::object();
      for (std::size_t j = 0; j < i; ++j) args[required[j].at("key").get<std::string>()] = valid(required[j].at("type"));
      // Later keys hold wrong types: the first missing key must be reported.
      for (std::size_t j = i + 1; j < required.size(); ++j) args[required[j].at("key").get<std::string>()] = 5;
      auto answer = call(name, args);
      ASSERT_TRUE(answer) << name;
      EXPECT_FALSE(answer->ok);
      // Comparing the JSON value with a string also proves that the error is a bare string and not
      // an object.
      EXPECT_EQ(answer->value, "command " + name + " missing required key " + required[i].at("key").get<std::string>());
      // The async runtime's and the audio lane's commands answer from a thread of their own.
      const bool off_ui = c.at("runs") != "ui";
      // Even a refusal must come from the command's own lane. The test thread is blocked or still
      // dispatching while it waits, so an equal id means the reply was made inside
      // dispatch_command.
      EXPECT_EQ(answer->thread != std::this_thread::get_id(), off_ui) << name << " ran on the wrong thread";
    }
  }
}

TEST_F(Dispatch, WrongTypesAreRefusedBeforeTheBody) {
  for (const auto& c : commands()) {
    const std::string name = c.at("name");
    // A copy, because the optional keys are appended to it: required keys come first, as in the
    // table.
    json keys = c.at("required");
    for (const auto& k : c.at("optional")) keys.push_back(k);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      json args = json::object();
      // Keys after the wrong one are left out. For a required key this means the wrong type must
      // be reported before a later missing key; for an optional key all required ones are present
      // and valid.
      for (std::size_t j = 0; j < i; ++j) args[keys[j].at("key").get<std::string>()] = valid(keys[j].at("type"));
      const std::string key = keys[i].at("key");
      auto [value, why] = wrong(keys[i].at("type"));
      args[key] = value;
      auto answer = call(name, args);
      ASSERT_TRUE(answer) << name;
      EXPECT_FALSE(answer->ok);
      const std::string prefix = "invalid args `" + key + "` for command `" + name + "`: ";
      // Checked first because get<std::string>() throws on any other JSON type.
      ASSERT_TRUE(answer->value.is_string()) << name;
      EXPECT_TRUE(answer->value.get<std::string>().starts_with(prefix + why)) << answer->value;
    }
  }
}

TEST_F(Dispatch, OptionalKeysMayBeAbsentOrNull) {
  // A blank text pastes nothing: the body runs without touching the desktop.
  for (json args : {json{{"text", "  \n"}, {"method", "clipboard"}},
                    json{{"text", "  \n"}, {"method", "clipboard"}, {"restoreFocus", nullptr}}}) {
    auto answer = call("inject_text_cmd", args);
    ASSERT_TRUE(answer);
    // The body itself may succeed or fail here. Only the two argument errors, a wrong type or a
    // missing key, count as a failure of this test.
    if (!answer->ok) {
      const std::string error = answer->value.get<std::string>();
      EXPECT_FALSE(error.starts_with("invalid args") || error.starts_with("command ")) << error;
    }
  }
}

TEST_F(Dispatch, DrainReturnsTheQueueOnceAndReportsOnlyACount) {
  // The same URL twice: both copies must come back, so the queue may not merge duplicates.
  app_->state<PendingAuthDeepLinks>()->push({"talvoro://auth/callback?code=s3cret", "talvoro://auth/callback?code=s3cret"});
  testing::internal::CaptureStdout();
  // A key the command does not know is no error.
  auto first = call("drain_pending_deep_links", json{{"ignored", 1}});
  auto second = call("drain_pending_deep_links");
  // The exact match shows two things: the second, empty drain prints nothing, and the URLs with
  // their codes never reach the output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Morvex] Drained 2 pending auth deep-link URLs\n");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value, json::array({"talvoro://auth/callback?code=s3cret", "talvoro://auth/callback?code=s3cret"}));
  EXPECT_EQ(second->value, json::array());
}

TEST_F(Dispatch, SmallShellBodies) {
  EXPECT_EQ(call("get_cursor_coordinate_space_cmd")->value, "physical");
  for (const char* hook : {"start_mouse_hook_cmd", "stop_mouse_hook_cmd"}) {
    auto a = call(hook);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->value, nullptr);
  }
}

TEST_F(Dispatch, DialogWithoutWindowStillAnnouncesItself) {
  int events = 0;
  // The listener writes to a local of this test, while the application outlives it.
  auto id = app_->listen("auth:show-login-dialog", [&](const json& payload) {
    EXPECT_EQ(payload, nullptr);
    ++events;
  });
  testing::internal::CaptureStdout();
  auto answer = call("show_login_dialog");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Morvex] show_login_dialog command called\n");
  // Removed before the first ASSERT, which could return early and leave a listener pointing at a
  // dead counter.
  app_->unlisten(id);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  // No event loop is run in between, so the event must have been delivered by the time the reply
  // is in.
  EXPECT_EQ(events, 1);
}

// A file that cannot be opened reads as empty, so the searches on the text then fail.
std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Dispatch, LaunchAtLoginEntry) {
  const std::string entry = framework::components::AutostartEntry::default_file("com.talvoro.zolan");
  // Fatal on purpose: everything below writes and deletes at this path, so it must lie under the
  // configured directory first.
  ASSERT_TRUE(entry.starts_with(std::string(g_getenv("XDG_CONFIG_HOME")) + "/autostart/"));
  auto enabled = [] { return call("is_autostart_enabled_cmd")->value; };

  EXPECT_EQ(enabled(), false);
  EXPECT_EQ(call("enable_autostart_cmd")->value, nullptr);
  EXPECT_EQ(enabled(), true);
  framework::GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  const std::string text = read(entry);
  // The newlines at both ends pin the whole line. For a test binary at /b/t it is Exec="/b/t"
  // --minimized, with the path quoted and the argument from the suite's set-up bare.
  EXPECT_NE(text.find("\nExec=\"" + std::string(exe.get()) + "\" --minimized\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;

  // The desktop's own switch counts: an entry it turned off is not enabled.
  std::ofstream(entry, std::ios::app) << "X-GNOME-Autostart-enabled=false\n";
  // The file still exists, so this answer has to come from its contents.
  EXPECT_EQ(enabled(), false);

  EXPECT_EQ(call("disable_autostart_cmd")->value, nullptr);
  EXPECT_EQ(enabled(), false);
  EXPECT_TRUE(call("disable_autostart_cmd")->ok) << "removing a missing entry";

  // A file where the directory should be: each command names its failure.
  const std::string dir = std::string(g_getenv("XDG_CONFIG_HOME")) + "/autostart";
  // Removing a directory works only when it is empty, so this also shows that disabling left
  // nothing behind.
  ASSERT_EQ(g_rmdir(dir.c_str()), 0);
  std::ofstream(dir) << "not a directory";
  for (auto [cmd, prefix] : {std::pair{"enable_autostart_cmd", "Failed to enable autostart: "},
                             std::pair{"disable_autostart_cmd", "Failed to disable autostart: "},
                             std::pair{"is_autostart_enabled_cmd", "Failed to check autostart status: "}}) {
    auto a = call(cmd);
    EXPECT_FALSE(a->ok) << cmd;
    EXPECT_TRUE(a->value.get<std::string>().starts_with(prefix)) << a->value;
    // Longer than the prefix alone: the system's reason must follow it.
    EXPECT_GT(a->value.get<std::string>().size(), std::string(prefix).size()) << "no cause";
  }
  // Clears the way for the autostart directory to be created again.
  g_remove(dir.c_str());
}

}  // namespace
