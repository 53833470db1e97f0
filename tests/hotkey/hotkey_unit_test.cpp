/*
 * Checks the text conversions behind the GNOME keybinding and the test for a GNOME Wayland
 * session, using plain strings and environment variables instead of stored settings. Accelerators
 * are translated to binding text or refused with an error that quotes them. Path lists are parsed
 * from gsettings output and printed again, and the two directions are checked against each other.
 * The environment cases change variables of the whole process and do not restore them, so a test
 * added here must set the ones it depends on.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "hotkey/hotkey.h"

namespace gd = hotkey::gnome_dbus;

namespace {

// Matching is exact: a different case or one trailing blank makes an accelerator unsupported. The
// error repeats the input unchanged, trailing blank included.
TEST(Accelerator, TranslatesTheFiveAndRejectsEverythingElse) {
  struct Case {
    const char* accelerator;
    const char* binding;  // null: unsupported
  } cases[] = {
      {"Ctrl+`", "<Control>grave"},
      {"Ctrl+Alt+V", "<Control><Alt>v"},
      {"Super+Alt+V", "<Super><Alt>v"},
      {"Ctrl+Shift+V", "<Control><Shift>v"},
      {"Ctrl+Alt+Space", "<Control><Alt>space"},
      {"ctrl+alt+space", nullptr},
      {"Ctrl+Alt+Space ", nullptr},
      {"Ctrl+Alt+X", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    auto r = gd::accelerator_to_gsettings(c.accelerator);
    if (c.binding) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.binding);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::string("Unsupported GNOME shortcut accelerator: ") + c.accelerator);
    }
  }
}

TEST(PathList, ReadsWhatGsettingsPrints) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  } cases[] = {
      {"@as []", {}},
      {"[]", {}},
      {"['/a/']", {"/a/"}},
      {"['/a/', '/b/', '/a/']", {"/a/", "/b/", "/a/"}},
      // A path holding a quote is printed in double quotes; splitting at
      // single quotes would tear it and every entry after it.
      {R"(['/a/', "/it's/", '/b/'])", {"/a/", "/it's/", "/b/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = gd::parse_path_list(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.paths);
  }
  // A list without its closing bracket is refused, not read as far as it goes.
  EXPECT_FALSE(gd::parse_path_list("['/a/'"));
  // The byte C8 opens a two-byte UTF-8 character, but 7F cannot continue it, so the text is
  // invalid and gets its own message.
  auto not_utf8 = gd::parse_path_list("['/a/', \"\x7f\xc8\x7f\"]");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "the list is not UTF-8 text");
}

TEST(PathList, WritesOrdinaryPathsAsBeforeAndAnyPathReadsBack) {
  EXPECT_EQ(gd::print_path_list({}), "[]");
  EXPECT_EQ(gd::print_path_list({"/a/", "/b/"}), "['/a/', '/b/']");
  // These paths hold quotes, backslashes or non-ASCII letters. How they are quoted is left open;
  // what counts is that parsing returns the same strings in the same order.
  const std::vector<std::string> odd = {"/it's/", "/say \"hi\"/", "/back\\slash/", "/ünï/", "/a/"};
  auto back = gd::parse_path_list(gd::print_path_list(odd));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, odd);
}

// GNOME may be one entry of a colon-separated desktop list, as in ubuntu:GNOME. The session type
// ignores case but is not trimmed, so "wayland " fails, and a byte that is not UTF-8 gives false.
TEST(Environment, GnomeWaylandNeedsBothVariables) {
  struct Case {
    const char* desktop;  // null: unset
    const char* session;
    bool expected;
  } cases[] = {
      {"GNOME", "wayland", true},
      {"ubuntu:GNOME", "Wayland", true},
      {"gnome-classic:GNOME", "WAYLAND", true},
      {"GNOME", "x11", false},
      {"KDE", "wayland", false},
      {nullptr, "wayland", false},
      {"GNOME", nullptr, false},
      {"GNOME", "wayland ", false},
      {"GNOME", "\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.desktop ? c.desktop : "(unset)") + " / " + (c.session ? c.session : "(unset)"));
    if (c.desktop) g_setenv("XDG_CURRENT_DESKTOP", c.desktop, TRUE); else g_unsetenv("XDG_CURRENT_DESKTOP");
    if (c.session) g_setenv("XDG_SESSION_TYPE", c.session, TRUE); else g_unsetenv("XDG_SESSION_TYPE");
    EXPECT_EQ(gd::is_gnome_wayland(), c.expected);
  }
}

}  // namespace
