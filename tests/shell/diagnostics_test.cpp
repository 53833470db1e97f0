/*
 * Checks the desktop log and the helpers that shorten, redact and quote text. A log call sends its
 * message to standard output and, with a timestamp in front, to a file below HOME. The TempHome
 * fixture therefore points HOME at a fresh directory before a test and restores it afterwards.
 * HOME, the working directory and the stdout capture belong to the whole process, so these tests
 * must not run in parallel threads of one process.
 */
#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zolan-diag-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* home = std::getenv("HOME");
    // Keeps an unset HOME apart from an empty one, so TearDown can restore either exactly.
    old_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1); else unsetenv("HOME");
    fs::remove_all(dir_);
  }
  // Spelled out instead of taken from log_path(), so that a change of location makes the tests
  // fail.
  std::string file() const { return dir_ + "/Library/Logs/com.talvoro.zolan/desktop.log"; }
  std::string read() const {
    std::ifstream in(file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
  std::optional<std::string> old_home_;
};

TEST_F(TempHome, EntryIsTimestampBlankMessageOnConsoleAndInFile) {
  testing::internal::CaptureStdout();
  diagnostics::log("[Test] hello");
  diagnostics::log("two\nlines");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Test] hello\ntwo\nlines\n");
  // The file has a 13-digit timestamp, the length of present-day Unix time in milliseconds, before
  // the entry. A message with a line break gets just one, so "lines" stands bare.
  EXPECT_TRUE(std::regex_match(read(), std::regex("[1-9][0-9]{12} \\[Test\\] hello\n[1-9][0-9]{12} two\nlines\n")))
      << read();
  EXPECT_EQ(diagnostics::log_path(), file());
}

TEST_F(TempHome, EmptyHomeIsRelativeToTheWorkingDirectory) {
  setenv("HOME", "", 1);
  fs::path cwd = fs::current_path();
  // With HOME empty the log path is relative, so the entry lands below the current directory.
  // Moving into dir_ makes that the same place as file(), and the old directory is restored before
  // TearDown deletes dir_.
  fs::current_path(dir_);
  diagnostics::log("relative");
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(file())) << "expected the log below the working directory";
}

TEST_F(TempHome, UnwritableDirectoryStillPrintsAndNeverFails) {
  // HOME is a plain file: the directory cannot be created.
  std::string blocker = dir_ + "/file";
  // The temporary stream is closed at the end of this statement, so the file exists before HOME
  // points at it.
  std::ofstream(blocker) << "x";
  setenv("HOME", blocker.c_str(), 1);
  testing::internal::CaptureStdout();
  diagnostics::log("still printed");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "still printed\n");
}

TEST_F(TempHome, ConcurrentEntriesAreWholeLines) {
  // The patterns below accept T0 to T7 and must change along with the thread count. The 200
  // padding characters make the lines long, so interleaved writes are easier to catch.
  constexpr int kThreads = 8, kEntries = 200;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) diagnostics::log("[T" + std::to_string(t) + "] entry " + std::to_string(i) + std::string(200, 'x'));
    });
  for (auto& th : threads) th.join();
  std::string console = testing::internal::GetCapturedStdout();
  std::regex line("[0-9]+ \\[T[0-7]\\] entry [0-9]+x{200}");
  std::istringstream in(read());
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) ASSERT_TRUE(std::regex_match(l, line)) << l;
  // 8 threads with 200 entries give 1600 lines: none lost, none split. The console is checked for
  // whole lines but not counted.
  EXPECT_EQ(count, kThreads * kEntries);
  std::istringstream con(console);
  std::regex console_line("\\[T[0-7]\\] entry [0-9]+x{200}");
  for (std::string l; std::getline(con, l);) ASSERT_TRUE(std::regex_match(l, console_line)) << l;
}

TEST(FrontendMessage, CutOnCharacterBoundary) {
  struct Case {
    std::string in, out;
  };
  const std::string a500(500, 'a');
  const Case cases[] = {
      {"", ""},
      {a500, a500},
      {a500 + "b", a500 + "..."},
      // bytes 500 and 501 (1-based) are one two-byte character: cut after byte 499
      {std::string(499, 'a') + "\xC3\xA9" + "tail", std::string(499, 'a') + "..."},
      // a character that ends exactly at byte 500 is kept
      {std::string(498, 'a') + "\xC3\xA9" + "tail", std::string(498, 'a') + "\xC3\xA9" + "..."},
  };
  // The limit is 500 bytes before the dots, so a shortened message can reach 503 bytes. A text of
  // exactly 500 comes back unmarked.
  for (const auto& c : cases) EXPECT_EQ(diagnostics::truncate_frontend_message(c.in), c.out);
}

TEST(StartupArguments, CallbacksAreRedactedInPlace) {
  auto out = diagnostics::redact_startup_arguments(
      {"/usr/bin/talvoro-zolan", "talvoro://auth/callback?code=1", "TALVORO://auth/callback", "talvoro", "--minimized",
       "talvoro:x"});
  // An argument counts as a callback when it starts with the scheme and its colon, in either case:
  // "talvoro:x" is replaced, the bare word "talvoro" is not. Positions and the number of arguments
  // stay the same.
  EXPECT_EQ(out, (std::vector<std::string>{"/usr/bin/talvoro-zolan", "[redacted callback]", "[redacted callback]",
                                           "talvoro", "--minimized", "[redacted callback]"}));
  // The expected text is a raw string, so its backslashes are real output: quotes, backslashes and
  // line breaks are escaped and the list stays on one line.
  EXPECT_EQ(diagnostics::debug_list({"a\"b", "c\\d", "e\nf"}), R"(["a\"b", "c\\d", "e\nf"])");
}

}  // namespace
