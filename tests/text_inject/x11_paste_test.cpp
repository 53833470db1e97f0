// The X11 paste end to end on the session's Xvfb with openbox: real xdotool,
// real GTK text fields (paste_target.py) as targets, the clipboard held by xclip.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>
#include <vector>

#include "framework/core.h"
#include "text_inject/linux/text_inject.h"

using framework::json;
using namespace std::chrono_literals;
using namespace text_inject::linux;

namespace {

// Pastes with real keystrokes between real windows and checks which one received the text. Each
// `Target` runs in its own process and reports its window id and field content over a pipe, while
// `Clipboard` keeps an xclip process alive to supply what Ctrl+V fetches. Focus changes and pastes
// take effect some time after the command returns, so the checks poll or wait with a limit. The
// order matters: a window must be active before it is saved, and the clipboard must be served
// before the paste.
constexpr const char* kTarget = ZOLAN_SOURCE_DIR "/tests/text_inject/paste_target.py";

// Takes the arguments by value so that it can append the terminating null. A command that cannot
// be started gives an empty string, and the exit status is ignored.
std::string output_of(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  char* out = nullptr;
  g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
               nullptr, &out, nullptr, nullptr, nullptr);
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

std::string active_window() {
  // xdotool ends the id with a line feed; "123\n" becomes "123", which can be compared with the id
  // a `Target` reports.
  std::string id = output_of({"xdotool", "getactivewindow"});
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// Tries the condition before looking at the clock, so it runs at least once even with a limit of
// zero.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A GTK window with a text field, in a process of its own.
class Target {
 public:
  explicit Target(const char* title) {
    const char* argv[] = {"/usr/bin/python3", kTarget, title, nullptr};
    proc_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    // Started in the body, when the mutex and the condition variable already exist. The loop ends
    // when the process exits and its pipe closes, which makes the read return null.
    reader_ = std::thread([this] {
      auto* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
      while (char* line = g_data_input_stream_read_line_utf8(lines, nullptr, nullptr, nullptr)) {
        std::string l(line);
        g_free(line);
        std::lock_guard lock(mutex_);
        // "ready 123" yields the id "123" after the six characters of the prefix. Other lines are
        // JSON with the field's whole current text, so the latest replaces the one before.
        if (l.starts_with("ready ")) id_ = l.substr(6);
        else text_ = json::parse(l)["text"];
        changed_.notify_all();
      }
      g_object_unref(lines);
    });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return !id_.empty(); });
  }
  ~Target() {
    // Ending the process closes the pipe and lets the reader finish; joining before that would
    // hang. The process object is released last because the reader uses it.
    close();
    reader_.join();
    g_object_unref(proc_);
  }
  // Can run twice, once from a test and again from the destructor: a process that has already
  // ended is not signalled, and the wait returns at once.
  void close() {
    g_subprocess_send_signal(proc_, SIGTERM);
    g_subprocess_wait(proc_, nullptr, nullptr);
  }
  std::string id() {
    std::lock_guard lock(mutex_);
    return id_;
  }
  std::string wait_text(const std::string& expected) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return text_ == expected; });
    // Returns the last text seen even after a timeout, so a failed comparison shows what the field
    // really held.
    return text_;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // openbox focuses a new window a moment after mapping it.
  bool wait_active() {
    return eventually([&] { return active_window() == id(); });
  }

 private:
  GSubprocess* proc_;
  std::thread reader_;
  // Guards `id_` and `text_`, which the reader thread writes and the test thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string id_, text_;
};

// The system clipboard's content, as the page leaves it before a paste.
class Clipboard {
 public:
  explicit Clipboard(const std::string& text) {
    // With -quiet xclip stays in the foreground, so this process is the one that serves the
    // selection and can be ended later.
    const char* argv[] = {"xclip", "-quiet", "-selection", "clipboard", "-i", nullptr};
    proc_ = g_subprocess_newv(argv,
                              GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                               G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                              nullptr);
    GOutputStream* in = g_subprocess_get_stdin_pipe(proc_);
    g_output_stream_write_all(in, text.data(), text.size(), nullptr, nullptr, nullptr);
    // xclip reads up to the end of its input, so it would never offer the text if the pipe stayed
    // open.
    g_output_stream_close(in, nullptr, nullptr);
    // xclip serves the selection once it has read its input.
    owned_ = eventually([&] { return output_of({"xclip", "-o", "-selection", "clipboard"}) == text; });
  }
  bool owned() const { return owned_; }
  ~Clipboard() {
    g_subprocess_force_exit(proc_);
    g_subprocess_wait(proc_, nullptr, nullptr);
    g_object_unref(proc_);
  }

 private:
  GSubprocess* proc_;
  bool owned_ = false;
};

}  // namespace

TEST(X11Paste, RestoresTheSavedWindowOrPastesIntoTheActiveOne) {
  ASSERT_TRUE(xdotool_available());
  EXPECT_TRUE(injection_capabilities().saved_target_paste);

  Target first("first");
  ASSERT_TRUE(first.wait_active());
  const std::string text = "h\u00e9llo w\u00f6rld \u2713\nzweite Zeile\n\tdritte";
  Clipboard clipboard(text);
  ASSERT_TRUE(clipboard.owned());
  // Saves the first window while it is active. The second one then takes the focus, so the text
  // can reach the first only if the restore works.
  save_focused_window();
  ASSERT_EQ(prepare_automatic_paste(), framework::Result<std::string>("xdotool"));

  Target second("second");
  ASSERT_TRUE(second.wait_active());
  testing::internal::CaptureStdout();
  auto pasted = inject_text_with_focus(text, "clipboard", true);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_NE(out.find("[TextInject] X11 paste event sent; insertion unverified\n"), std::string::npos);
  EXPECT_EQ(first.wait_text(text), text);
  EXPECT_EQ(active_window(), first.id());
  // Checked after the first window has its text, when a misdirected paste would have had time to
  // show.
  EXPECT_EQ(second.text(), "");

  // Without restore the active window takes the paste; the saved one stays saved.
  const char* activate[] = {"xdotool", "windowactivate", nullptr, nullptr};
  std::string second_id = second.id();
  // Fills the free slot before the final null; `second_id` must outlive the call because the array
  // holds just a pointer into it.
  activate[2] = second_id.c_str();
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(activate), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(second.wait_active());
  ASSERT_TRUE(inject_text_with_focus(text, "clipboard", false));
  EXPECT_EQ(second.wait_text(text), text);
  // The first field still holds a single copy, so the second paste did not reach it as well.
  EXPECT_EQ(first.text(), text);

  // The saved window is closed before the paste: the error, twice, and no keystroke.
  first.close();
  // The second round shows that a failed activation keeps the saved id; had it been cleared, the
  // message would say that no window was saved.
  for (int i = 0; i < 2; ++i) {
    auto s = inject_text_with_focus(text, "clipboard", true);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Failed to activate the saved X11 window");
  }
  // Leaves a stray keystroke time to arrive before the field is checked for being unchanged.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(second.text(), text);
}

// Moves the real pointer to a known place and expects the same two numbers back, x first.
TEST(X11Paste, PointerPosition) {
  const char* move[] = {"xdotool", "mousemove", "640", "12", nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(move), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr));
  EXPECT_EQ(save_cursor_position(), (std::optional<std::pair<int32_t, int32_t>>({640, 12})));
}
