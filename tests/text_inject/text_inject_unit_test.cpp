// Display-server test, argument checks, a missing xdotool and pointer parsing,
// with xdotool replaced by a stub script on PATH where its answers matter.
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <sstream>
#include <string>

#include "text_inject/linux/text_inject.h"

using namespace text_inject::linux;

namespace {

constexpr const char* kWaylandRestore =
    "Wayland cannot restore an arbitrary saved target; keep the destination field focused.";

// Environment changes that the next test does not see.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = g_getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved_) {
      if (v) g_setenv(n.c_str(), v->c_str(), TRUE);
      else g_unsetenv(n.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void set_env(const char* name, const char* value) {
  if (value) g_setenv(name, value, TRUE);
  else g_unsetenv(name);
}

class TempDir {
 public:
  TempDir() : path_(g_dir_make_tmp("zolan-inject-XXXXXX", nullptr)) {}
  ~TempDir() {
    if (GDir* d = g_dir_open(path_.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(d)) g_remove((path_ + "/" + name).c_str());
      g_dir_close(d);
    }
    g_rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// xdotool as a shell script answering from environment variables and
// recording each argument vector, one line per run.
const char* kStub = R"(#!/bin/sh
for a in "$@"; do printf '[%s]' "$a"; done >> "$STUB_LOG"; echo >> "$STUB_LOG"
case "$1" in
  --version) echo "xdotool version 3.20160805.1"; exit 0 ;;
  getmouselocation) printf "$STUB_MOUSE"; exit "${STUB_EXIT:-0}" ;;
  getactivewindow) printf "$STUB_ACTIVE"; exit 0 ;;
  *) exit 0 ;;
esac
)";

class Stub {
 public:
  Stub() : guard_({"PATH", "STUB_LOG", "STUB_MOUSE", "STUB_EXIT", "STUB_ACTIVE"}) {
    std::string script = dir_.path() + "/xdotool";
    std::ofstream(script) << kStub;
    g_chmod(script.c_str(), 0755);
    log_ = dir_.path() + "/calls";
    // /bin for the script's own interpreter and printf.
    g_setenv("PATH", (dir_.path() + ":/bin:/usr/bin").c_str(), TRUE);
    g_setenv("STUB_LOG", log_.c_str(), TRUE);
  }
  std::string calls() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  EnvGuard guard_;
  TempDir dir_;
  std::string log_;
};

}  // namespace

TEST(DisplayServer, ReadsSessionTypeAndWaylandDisplay) {
  EnvGuard guard({"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"});
  struct Case {
    const char* session_type;
    const char* wayland_display;
    bool wayland;
  } cases[] = {
      {"WAYLAND", nullptr, true}, {"Wayland", nullptr, true}, {"x11", "", true},
      {nullptr, nullptr, false},  {"x11", nullptr, false},    {"wayland-ish", nullptr, false},
      {"\xff", nullptr, false},   {nullptr, "\xff", false},   {nullptr, "wayland-0", true},
  };
  for (const auto& c : cases) {
    set_env("XDG_SESSION_TYPE", c.session_type);
    set_env("WAYLAND_DISPLAY", c.wayland_display);
    EXPECT_EQ(is_wayland(), c.wayland) << (c.session_type ? c.session_type : "(unset)") << " / "
                                       << (c.wayland_display ? c.wayland_display : "(unset)");
  }
}

TEST(Inject, MethodIsCheckedFirstThenBlankTextSendsNothing) {
  EnvGuard guard({"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "PATH"});
  g_setenv("PATH", "/nonexistent", TRUE);  // no xdotool: nothing could be sent
  for (const char* session : {"x11", "wayland"}) {
    g_setenv("XDG_SESSION_TYPE", session, TRUE);
    g_unsetenv("WAYLAND_DISPLAY");
    auto bad = inject_text_with_focus("   ", "Clipboard", true);
    ASSERT_FALSE(bad) << session;
    EXPECT_EQ(bad.error(), "Injection method 'Clipboard' is not supported on Linux.");
    for (bool restore : {true, false})
      EXPECT_TRUE(inject_text_with_focus(" \n\t\u00a0\u2028 \n", "clipboard", restore)) << session;
  }
}

TEST(Inject, WithoutXdotoolOnX11) {
  EnvGuard guard({"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "PATH"});
  g_unsetenv("XDG_SESSION_TYPE");
  g_unsetenv("WAYLAND_DISPLAY");
  g_setenv("PATH", "/nonexistent", TRUE);

  EXPECT_FALSE(xdotool_available());
  EXPECT_EQ(framework::dump(to_json(injection_capabilities())),
            R"({"platform":"linux","supportedMethods":["clipboard"],"savedTargetPaste":false,"manualOutputRequired":false})");
  auto prepared = prepare_automatic_paste();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "Automatic paste on X11 requires xdotool.");
  for (bool restore : {true, false}) {
    auto s = inject_text_with_focus("hello", "clipboard", restore);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Automatic paste on X11 requires xdotool.");
  }
  save_focused_window();  // never fails
  EXPECT_FALSE(save_cursor_position());
  auto restored = restore_focused_window();
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "No previous X11 window was saved");
}

TEST(Inject, WaylandRoutesToThePortalAndNeverRunsXdotool) {
  Stub stub;
  EnvGuard guard({"XDG_SESSION_TYPE"});
  g_setenv("XDG_SESSION_TYPE", "wayland", TRUE);

  EXPECT_FALSE(injection_capabilities().saved_target_paste);
  EXPECT_FALSE(save_cursor_position());
  testing::internal::CaptureStdout();
  save_focused_window();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TextInject] Wayland: preserving the currently focused field\n");
  for (auto s : {restore_focused_window(), inject_text_with_focus("hello", "clipboard", true)}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), kWaylandRestore);
  }
  // Nothing was prepared in this process.
  auto pasted = inject_text_with_focus("hello", "clipboard", false);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "Automatic paste was not prepared before dictation started.");
  // capabilities ran the display test only: no probe
  EXPECT_EQ(stub.calls(), "");
}

TEST(Inject, SavedIdIsTrimmedAndComparedAfterActivation) {
  Stub stub;
  EnvGuard guard({"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"});
  g_unsetenv("XDG_SESSION_TYPE");
  g_unsetenv("WAYLAND_DISPLAY");
  g_setenv("STUB_ACTIVE", "123\\n", TRUE);
  save_focused_window();
  ASSERT_TRUE(inject_text_with_focus("text", "clipboard", true));
  EXPECT_EQ(stub.calls(),
            "[getactivewindow]\n[--version]\n[windowactivate][123]\n[getactivewindow]\n[key][--clearmodifiers][ctrl+v]\n");

  // Another window is active after activation: the paste is not sent.
  g_setenv("STUB_ACTIVE", "456\\n", TRUE);
  auto s = inject_text_with_focus("text", "clipboard", true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "X11 could not verify restored window focus");
  EXPECT_EQ(stub.calls().find("[key]", stub.calls().find("[456]")), std::string::npos);

  // A save whose query prints nothing leaves nothing saved.
  g_setenv("STUB_ACTIVE", "  \\n", TRUE);
  save_focused_window();
  EXPECT_EQ(restore_focused_window().error(), "No previous X11 window was saved");
}

// The program's own window (here id 900) is never saved as the paste target:
// a dictation started from the recovery view keeps the earlier target, and
// with none there is nothing to paste into, so no automatic paste is prepared.
TEST(Inject, OwnWindowKeepsTheEarlierTarget) {
  Stub stub;
  EnvGuard guard({"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"});
  g_unsetenv("XDG_SESSION_TYPE");
  g_unsetenv("WAYLAND_DISPLAY");
  const IsOwnWindow ours = [](const std::string& id) { return id == "900"; };
  struct Step {
    const char* active;  // what getactivewindow prints at the save
    bool own_test;       // the save is told which windows are ours
    const char* target;  // the saved target afterwards, or none
  } steps[] = {
      {"  \\n", true, nullptr},  // no active window: nothing saved
      {"900\\n", true, nullptr},  // ours, with nothing saved before: still nothing
      {"123\\n", true, "123"},
      {"900\\n", true, "123"},  // ours: the earlier target stays
      {"456\\n", true, "456"},
      {"900\\n", false, "900"},  // a caller that does not tell saves whatever is active
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.active) + (step.own_test ? " (own windows known)" : ""));
    g_setenv("STUB_ACTIVE", step.active, TRUE);
    if (step.own_test) save_focused_window(ours);
    else save_focused_window();
    auto prepared = prepare_automatic_paste();
    if (!step.target) {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error(), "No X11 window was saved as the paste target.");
      EXPECT_EQ(restore_focused_window().error(), "No previous X11 window was saved");
      continue;
    }
    EXPECT_EQ(prepared, framework::Result<std::string>("xdotool"));
    // The activation check reads the target back, so the restore succeeds exactly when it activated it.
    g_setenv("STUB_ACTIVE", (std::string(step.target) + "\\n").c_str(), TRUE);
    const std::string before = stub.calls();
    ASSERT_TRUE(restore_focused_window());
    EXPECT_EQ(stub.calls().substr(before.size()), std::string("[windowactivate][") + step.target + "]\n[getactivewindow]\n");
  }
}

TEST(CursorPosition, ParsesXdotoolShellOutput) {
  Stub stub;
  EnvGuard guard({"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"});
  g_unsetenv("XDG_SESSION_TYPE");
  g_unsetenv("WAYLAND_DISPLAY");
  using P = std::optional<std::pair<int32_t, int32_t>>;
  struct Case {
    const char* output;  // printf format: \\n is a line feed
    const char* exit_code;
    P expected;
  } cases[] = {
      {"X=640\\nY=-12\\nSCREEN=0\\nWINDOW=77\\n", "0", P({640, -12})},
      {"X=abc\\nX=5\\nY=7\\n", "0", P({5, 7})},
      {"X=5\\n", "0", std::nullopt},
      {"X=2147483648\\nY=1\\n", "0", std::nullopt},
      {"X=-2147483648\\nY=+2147483647\\n", "0", P({INT32_MIN, INT32_MAX})},
      {"X=3\\r\\nY=4\\r\\n", "0", P({3, 4})},
      {"X=+\\nX=-\\nX=\\nX= 1\\nX=1 \\nY=2\\n", "0", std::nullopt},
      {"Y=9\\nX=8", "0", P({8, 9})},
      {"X=640\\nY=12\\n", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    g_setenv("STUB_MOUSE", c.output, TRUE);
    g_setenv("STUB_EXIT", c.exit_code, TRUE);
    EXPECT_EQ(save_cursor_position(), c.expected) << c.output << " exit " << c.exit_code;
  }
  EXPECT_NE(stub.calls().find("[getmouselocation][--shell]"), std::string::npos);
}
