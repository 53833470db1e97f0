// The Exec value of our desktop entries, as the Desktop Entry rules quote it.
#include <gtest/gtest.h>

#include "framework/components/desktop_entry.h"

using framework::components::desktop_exec;

namespace {

// Each row gives desktop_exec an argument vector and a field code, which may be empty, and
// compares the whole Exec text that comes back.
struct ExecCase {
  std::vector<std::string> argv;
  const char* field_code;
  const char* exec;
};

class DesktopExec : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExec, QuotesAndEscapes) {
  EXPECT_EQ(desktop_exec(GetParam().argv, GetParam().field_code), GetParam().exec);
}

// The program is quoted even when its path is plain; later arguments only when they need it, as a
// blank or an empty argument does, while 50% just has its sign doubled. The field code is appended
// as it is, so "%u" keeps its single "%".
INSTANTIATE_TEST_SUITE_P(
    Bridge, DesktopExec,
    ::testing::Values(ExecCase{{"/usr/bin/talvoro-zolan", "--minimized"}, "", R"("/usr/bin/talvoro-zolan" --minimized)"},
                      ExecCase{{"/opt/My Apps/zolan"}, "%u", R"("/opt/My Apps/zolan" %u)"},
                      ExecCase{{"/tmp/100%/a\"b$c`d\\e"}, "", R"("/tmp/100%%/a\"b\$c\`d\\e")"},
                      ExecCase{{"/x", "two words", "50%", ""}, "", R"("/x" "two words" 50%% "")"}));

}  // namespace
