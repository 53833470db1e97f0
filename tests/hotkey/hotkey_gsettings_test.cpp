// The keybinding functions against the real gsettings program with the
// keyfile backend and GNOME's media-keys schemas (run under scripts/session).
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "hotkey/hotkey.h"

namespace gd = hotkey::gnome_dbus;

namespace {

// Kept as a std::string so the tests can splice it into list text with + and compare it with
// parsed paths.
const std::string kOurs = gd::SHORTCUT_PATH;

// GLib's keyfile backend stores its values here. GLib caches the configuration directory on first
// use, so XDG_CONFIG_HOME has to be set before the test program starts.
std::string keyfile_path() {
  return std::string(g_get_user_config_dir()) + "/glib-2.0/settings/keyfile";
}

// Gives an empty string when the file is missing, so a caller comparing two snapshots must first
// assert that one is not empty.
std::string keyfile_bytes() {
  std::ifstream in(keyfile_path(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Uses EXPECT because a fatal ASSERT cannot return from a function that yields a string. On
// failure the test is marked failed and goes on with empty text.
std::string gsettings(const std::vector<std::string>& args) {
  auto r = gd::run_gsettings(args, "test");
  EXPECT_TRUE(r) << r.error();
  return r.value_or("");
}

void set_list(const std::string& text) { gsettings({"set", gd::MEDIA_KEYS_SCHEMA, "custom-keybindings", text}); }
// Reads back through parse_path_list, so order and duplicates stay visible to the caller, and a
// list that does not parse fails the test.
std::vector<std::string> list() {
  auto r = gd::parse_path_list(gsettings({"get", gd::MEDIA_KEYS_SCHEMA, "custom-keybindings"}));
  EXPECT_TRUE(r) << r.error();
  return r.value_or(std::vector<std::string>{});
}
void set_key(const char* key, const char* value) { gsettings({"set", gd::SHORTCUT_SCHEMA_PATH, key, value}); }
// Returns the value as gsettings prints it: a string keeps its quotes, so an empty one reads ''.
std::string key(const char* key) { return gsettings({"get", gd::SHORTCUT_SCHEMA_PATH, key}); }

// Starting point for the cases below: ours listed after a foreign path, with name, command and
// binding set. A case that needs a broken entry calls this first and then spoils one part, so the
// order of the two calls matters.
void write_complete_entry(const char* binding) {
  set_list("['/foreign/', '" + kOurs + "']");
  set_key("name", gd::SHORTCUT_NAME);
  set_key("command", gd::SHORTCUT_COMMAND);
  set_key("binding", binding);
}

class Keybinding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must stay ahead of the removal below: a fatal failure leaves SetUp here, so a run outside
    // the session does not delete the user's own settings file.
    ASSERT_STREQ(g_getenv("GSETTINGS_BACKEND"), "keyfile") << "run under scripts/session";
    // Without the file the settings fall back to the schema defaults, so nothing stored by an
    // earlier test is seen.
    g_remove(keyfile_path().c_str());
    g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
    g_setenv("XDG_SESSION_TYPE", "wayland", TRUE);
    path_ = g_getenv("PATH");
  }
  // PATH belongs to the whole process; left hidden, it would make gsettings fail to start in the
  // tests that follow.
  void TearDown() override { g_setenv("PATH", path_.c_str(), TRUE); }

  // A PATH on which gsettings cannot be found: any attempt to run it fails.
  void hide_gsettings() {
    // An existing directory is no error here, so the tests that hide gsettings can share this one.
    empty_dir_ = std::string(g_get_tmp_dir()) + "/hotkey-empty-path";
    g_mkdir_with_parents(empty_dir_.c_str(), 0700);
    g_setenv("PATH", empty_dir_.c_str(), TRUE);
  }

  std::string path_, empty_dir_;
};

// Covers an empty list, a list without ours and a list that already has it. In the last, ours
// stays between /a/ and /b/ instead of moving to the end or being added twice.
TEST_F(Keybinding, EnsurePathAppendsOursOnceAndKeepsForeignOrder) {
  struct Case {
    std::string before;
    std::vector<std::string> after;
  } cases[] = {
      {"@as []", {kOurs}},
      {R"(['/b/', "/it's/", '/a/'])", {"/b/", "/it's/", "/a/", kOurs}},
      {"['/a/', '" + kOurs + "', '/b/']", {"/a/", kOurs, "/b/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    set_list(c.before);
    ASSERT_TRUE(gd::ensure_shortcut_path());
    EXPECT_EQ(list(), c.after);
  }
}

// The negative cases differ from a complete entry in one respect apiece. In "foreign command", for
// example, the path is listed and <Super><Alt>v matches Super+Alt+V, so the command alone must
// turn the answer to false.
TEST_F(Keybinding, RegisteredOnlyWhenListedBoundAndRunningOurCommand) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* accelerator;
    bool expected;
  } cases[] = {
      {"complete", [] { write_complete_entry("<Control><Alt>space"); }, "Ctrl+Alt+Space", true},
      {"other accelerator", [] { write_complete_entry("<Control><Alt>space"); }, "Ctrl+Alt+V", false},
      {"not listed", [] { write_complete_entry("<Control>grave"); set_list("['/foreign/']"); }, "Ctrl+`", false},
      {"foreign command", [] { write_complete_entry("<Super><Alt>v"); set_key("command", "xterm"); }, "Super+Alt+V", false},
      {"no binding", [] { write_complete_entry("<Control><Shift>v"); set_key("binding", ""); }, "Ctrl+Shift+V", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case stored, so leftovers cannot decide this answer.
    g_remove(keyfile_path().c_str());
    c.arrange();
    auto r = gd::is_shortcut_registered(c.accelerator);
    // Separates a failed lookup from a plain "not registered": the result must hold a value before
    // that value is compared.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
  // Accelerators are matched with their exact case, and an unknown one is an error, not a false
  // answer.
  auto bad = gd::is_shortcut_registered("ctrl+alt+space");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unsupported GNOME shortcut accelerator: ctrl+alt+space");
}

TEST_F(Keybinding, RemovalDropsEveryCopyOfOursAndResetsTheEntry) {
  struct Case {
    std::optional<std::string_view> accelerator;
    const char* stored;
  } cases[] = {
      {"Ctrl+Alt+Space", "<Control><Alt>space"},
      {std::nullopt, "<Super>x"},  // the start-up removal ignores the binding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    write_complete_entry(c.stored);
    // Replaces the list written a line earlier with one holding ours twice. Both copies must go
    // while /a/, /it's/ and /b/ keep their order; the path with the quote also checks that the
    // list is written back intact.
    set_list(R"(['/a/', ')" + kOurs + R"(', "/it's/", ')" + kOurs + R"(', '/b/'])");
    ASSERT_TRUE(gd::remove_gsettings_shortcut(c.accelerator));
    EXPECT_EQ(list(), (std::vector<std::string>{"/a/", "/it's/", "/b/"}));
    // After the reset these reads show the schema defaults, which are empty strings.
    EXPECT_EQ(key("binding"), "''");
    EXPECT_EQ(key("command"), "''");
    EXPECT_EQ(key("name"), "''");
  }
}

TEST_F(Keybinding, RemovalForAnotherAcceleratorTouchesNothing) {
  write_complete_entry("<Control><Alt>space");
  // Comparing the stored file as a whole covers the list and the three entry keys at once.
  const std::string before = keyfile_bytes();
  ASSERT_FALSE(before.empty());
  // A supported accelerator that differs from the stored binding is a success that changes
  // nothing, while an unsupported one is an error. Neither may write.
  ASSERT_TRUE(gd::remove_gsettings_shortcut("Ctrl+Alt+V"));
  auto unsupported = gd::remove_gsettings_shortcut("Ctrl+Alt+X");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "Unsupported GNOME shortcut accelerator: Ctrl+Alt+X");
  EXPECT_EQ(keyfile_bytes(), before);
}

TEST_F(Keybinding, GsettingsFailuresCarryTheirContext) {
  auto bad_key = gd::set_shortcut_property("no-such-key", "x");
  ASSERT_FALSE(bad_key);
  EXPECT_TRUE(bad_key.error().starts_with("gsettings shortcut no-such-key update failed: ")) << bad_key.error();
  // Strictly longer than the prefix, so an error that ends after the context does not pass.
  EXPECT_GT(bad_key.error().size(), std::string("gsettings shortcut no-such-key update failed: ").size())
      << "gsettings' standard error follows";

  // Comes after the bad-key check, which needs a gsettings that starts and then rejects the key.
  hide_gsettings();
  struct Case {
    std::function<framework::Status()> call;
    const char* context;
  } cases[] = {
      {[] { return gd::remove_gsettings_shortcut(std::nullopt); }, "gsettings custom-keybinding list read"},
      {[] { return gd::ensure_shortcut_path(); }, "gsettings custom-keybinding list read"},
      {[]() -> framework::Status {
         auto r = gd::is_shortcut_registered("Ctrl+`");
         if (!r) return framework::fail(r.error());
         return {};
       },
       "gsettings shortcut command read"},
  };
  // Since no gsettings call can start, the context in the error shows which read the function
  // reports first: the path list for removal and ensuring, the command for the registration query.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    auto s = c.call();
    ASSERT_FALSE(s);
    const std::string prefix = std::string(c.context) + " failed to start: ";
    ASSERT_TRUE(s.error().starts_with(prefix)) << s.error();
    EXPECT_GT(s.error().size(), prefix.size()) << "the system's reason follows";
  }
}

TEST_F(Keybinding, OutsideGnomeWaylandNothingRuns) {
  // With gsettings unreachable, any attempt to run it would be an error.
  hide_gsettings();
  // The first two cases have one wrong variable, the third has neither set. SetUp restores both
  // before the next test.
  struct Case {
    const char* desktop;
    const char* session;
  } cases[] = {{"GNOME", "x11"}, {"KDE", "wayland"}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop ? c.desktop : "(unset)");
    if (c.desktop) g_setenv("XDG_CURRENT_DESKTOP", c.desktop, TRUE); else g_unsetenv("XDG_CURRENT_DESKTOP");
    if (c.session) g_setenv("XDG_SESSION_TYPE", c.session, TRUE); else g_unsetenv("XDG_SESSION_TYPE");
    // Outside GNOME on Wayland the query succeeds with false and removal succeeds without work, so
    // callers need no desktop check of their own.
    auto registered = gd::is_shortcut_registered("Ctrl+Alt+Space");
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_FALSE(*registered);
    EXPECT_TRUE(gd::remove_gsettings_shortcut("Ctrl+Alt+Space"));
    EXPECT_TRUE(gd::remove_gsettings_shortcut(std::nullopt));
  }
}

}  // namespace
