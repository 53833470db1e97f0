// Our desktop entries launch what they say: GIO reads the Exec line back and
// starts the program with exactly its arguments, however odd the program's
// path, and a URL handed to the scheme handler arrives as one argument.
#include <gio/gdesktopappinfo.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/components/autostart.h"
#include "framework/components/desktop_entry.h"

namespace fc = framework::components;

namespace {

class DesktopLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::GCharPtr root(g_dir_make_tmp("zolan-launch-XXXXXX", nullptr));
    root_ = root.get();
    // The characters the Exec rules quote or escape, in directory names. Not
    // "%": GIO looks for the program under the still-doubled "%%" and drops
    // the entry (the doubling itself is checked in the unit suite).
    const std::string dir = root_ + "/with space/q\"uote/$HOME/back\\slash/it's/`tick`";
    ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
    program_ = dir + "/zolan";
    output_ = root_ + "/argv.txt";
    std::ofstream(program_) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << output_ << "'\n";
    ASSERT_EQ(g_chmod(program_.c_str(), 0700), 0);
  }
  void TearDown() override {
    const char* argv[] = {"rm", "-rf", root_.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
  }

  // The lines the launched program printed: its path, then its arguments.
  std::vector<std::string> launched_argv() {
    for (int i = 0; i < 100 && !g_file_test(output_.c_str(), G_FILE_TEST_EXISTS); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(output_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string root_, program_, output_;
};

TEST_F(DesktopLaunch, AutostartEntryStartsTheProgramWithItsArguments) {
  const std::string entry = root_ + "/autostart/com.talvoro.zolan.desktop";
  fc::AutostartEntry autostart(entry, "Talvoro Zolan", {program_, "--minimized"});
  ASSERT_TRUE(autostart.enable());
  ASSERT_EQ(autostart.is_enabled(), true);

  framework::GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
  ASSERT_TRUE(info) << "GIO refused the entry";
  framework::GErrorOut err;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, err.out())) << err.message();
  EXPECT_EQ(launched_argv(), (std::vector<std::string>{program_, "--minimized"}));
}

TEST_F(DesktopLaunch, SchemeHandlerGetsTheUrlAsOneArgument) {
  framework::KeyFilePtr kf(g_key_file_new());
  g_key_file_set_string(kf.get(), G_KEY_FILE_DESKTOP_GROUP, "Type", "Application");
  g_key_file_set_string(kf.get(), G_KEY_FILE_DESKTOP_GROUP, "Name", "Talvoro Zolan");
  g_key_file_set_string(kf.get(), G_KEY_FILE_DESKTOP_GROUP, "Exec", fc::desktop_exec({program_}, "%u").c_str());
  const std::string entry = root_ + "/applications/com.talvoro.zolan.desktop";
  ASSERT_TRUE(fc::write_key_file(entry, kf.get()));

  framework::GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
  ASSERT_TRUE(info);
  const std::string url = "talvoro://auth/callback?state=$(touch%20x);`id`&code=a'b\"c";
  GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
  framework::GErrorOut err;
  ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info.get()), &uris, nullptr, err.out())) << err.message();
  EXPECT_EQ(launched_argv(), (std::vector<std::string>{program_, url}));
}

}  // namespace
