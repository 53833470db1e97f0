// The tray menu as a model of the account state, the menu handler's rows,
// and the icon's pixels.
#include <gtest/gtest.h>

#include <array>

#include "framework/context.h"
#include "tray/tray.h"

namespace {

using framework::MenuItem;

// "id:label" items, "(off)" when disabled, "---" separators, submenus in braces.
std::string describe(const std::vector<MenuItem>& items) {
  // Submenus recurse, so one string pins nested content and order as well. A disabled submenu
  // would read "id:label(off){...}", because the suffix is added before the braces.
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += " | ";
    if (item.kind == MenuItem::Kind::Separator) {
      out += "---";
      continue;
    }
    out += item.id + ":" + item.label;
    if (!item.enabled) out += "(off)";
    if (item.kind == MenuItem::Kind::Submenu) out += "{" + describe(item.items) + "}";
  }
  return out;
}

// Fills the aggregate by position, so reordering the fields of auth::Style would change what these
// values mean. Tests vary just the id and the name.
auth::Style style(std::string id, std::string name) { return auth::Style{std::move(id), std::move(name), "p", {}, {}, {}, false, false}; }

// Sets both tokens as well as the user, since the layout test below expects an access token
// without a refresh token to still give the signed-out menu. By default there are no styles and no
// selection.
auth::AuthState signed_in(std::vector<auth::Style> styles = {}, std::optional<std::string> selected = std::nullopt) {
  auth::AuthState s;
  s.user = auth::User{"u-1", "a@b.c", std::nullopt, std::nullopt};
  s.access_token = "a";
  s.refresh_token = "r";
  s.styles = std::move(styles);
  s.selected_style_id = std::move(selected);
  return s;
}

TEST(TrayMenu, SignedOutAndSignedInLayouts) {
  auth::AuthState one_token;
  one_token.access_token = "a";
  one_token.user = auth::User{"u-1", "a@b.c", std::nullopt, std::nullopt};
  for (const auto& state : {auth::AuthState{}, one_token})
    EXPECT_EQ(describe(tray::menu_for(state).items),
              "login:Login to Talvoro | --- | about:About Talvoro Zolan | --- | quit:Quit");

  // With no styles, the submenu holds the "No Style" row alone, without a trailing separator, and
  // that row carries the mark because nothing is selected.
  EXPECT_EQ(describe(tray::menu_for(signed_in()).items),
            "toggle_dictation:Start Dictation | --- | user_info:Logged in as: a@b.c(off) | --- | "
            "styles_menu:Select Style{style_none:\u2713 No Style (Raw Text)} | --- | settings:Settings | "
            "logout:Logout | --- | quit:Quit");
}

struct StyleCase {
  const char* name;
  auth::AuthState state;
  const char* user_item;
  // describe() of the submenu's children, so without the outer braces.
  const char* submenu;
};

class TrayStyleMenu : public ::testing::TestWithParam<StyleCase> {};

TEST_P(TrayStyleMenu, MarksAndItems) {
  const auto& c = GetParam();
  auto menu = tray::menu_for(c.state);
  // The results of find() are pointers, checked before use; the menu stays in a local so that it
  // outlives them.
  const MenuItem* user = menu.find("user_info");
  const MenuItem* styles = menu.find("styles_menu");
  ASSERT_TRUE(user && styles);
  EXPECT_EQ(user->label, c.user_item);
  EXPECT_FALSE(user->enabled);
  EXPECT_EQ(describe(styles->items), c.submenu);
}

// Keeps both tokens, so the menu is still the signed-in one and the user row has to fall back to
// "Unknown".
auth::AuthState without_user() {
  auto s = signed_in();
  s.user.reset();
  return s;
}

// Rows start with a check mark and a space, or with two spaces when unmarked. Matching is on the
// exact id: selecting "B" marks neither id "b" named "B" nor "No Style", since a selection exists
// even though it matches nothing. The last argument turns each case name into the test name, so
// names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayStyleMenu,
    ::testing::Values(
        StyleCase{"NoStyles", signed_in(), "Logged in as: a@b.c", "style_none:\u2713 No Style (Raw Text)"},
        StyleCase{"BSelected", signed_in({style("a", "A"), style("b", "B")}, "b"), "Logged in as: a@b.c",
                  "style_none:  No Style (Raw Text) | --- | style_a:  A | style_b:\u2713 B"},
        StyleCase{"SelectionMatchesNothing", signed_in({style("a", "A"), style("b", "B")}, "B"), "Logged in as: a@b.c",
                  "style_none:  No Style (Raw Text) | --- | style_a:  A | style_b:  B"},
        StyleCase{"DuplicateIdsBothMarked", signed_in({style("a", "A1"), style("a", "A2")}, "a"), "Logged in as: a@b.c",
                  "style_none:  No Style (Raw Text) | --- | style_a:\u2713 A1 | style_a:\u2713 A2"},
        StyleCase{"NoUserRecord", without_user(), "Logged in as: Unknown", "style_none:\u2713 No Style (Raw Text)"},
        StyleCase{"IdsSepAndEmpty", signed_in({style("sep", "Sep"), style("", "Empty")}), "Logged in as: a@b.c",
                  "style_none:\u2713 No Style (Raw Text) | --- | style_sep:  Sep | style_:  Empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- handler rows

struct Emitted {
  std::string event;
  framework::json payload;
};

struct HandlerCase {
  const char* id;
  std::vector<Emitted> emitted;
  // Being optional keeps "nothing selected" apart from a selected empty id.
  std::optional<std::string> selected_after;  // from a selection of "a"
  const char* lines;
};

TEST(TrayMenuHandler, Rows) {
  // An id of "style_" selects the empty string and prints Some(""), unlike "style_none", which
  // clears the selection and sends a null payload. "style_sep" changes nothing, although "sep" is
  // no more absent from the account's styles than the empty id is. "Quit" shows that ids are
  // case-sensitive: the menu's own id is "quit".
  const HandlerCase cases[] = {
      {"style_b", {{"style:changed", {{"styleId", "b"}}}}, "b", "[Tray] Menu event: style_b\n[Auth] Selected style: Some(\"b\")\n"},
      {"style_none", {{"style:changed", nullptr}}, std::nullopt, "[Tray] Menu event: style_none\n[Auth] Selected style: None\n"},
      {"style_", {{"style:changed", {{"styleId", ""}}}}, "", "[Tray] Menu event: style_\n[Auth] Selected style: Some(\"\")\n"},
      {"style_sep", {}, "a", "[Tray] Menu event: style_sep\n"},
      {"user_info", {}, "a", "[Tray] Menu event: user_info\n"},
      {"styles_menu", {}, "a", "[Tray] Menu event: styles_menu\n"},
      {"Quit", {}, "a", "[Tray] Menu event: Quit\n"},
      // Without the window only the lines and the event remain.
      {"settings", {{"settings:open-requested", nullptr}}, "a",
       "[Tray] Menu event: settings\n[Tray] Settings menu clicked - showing settings dialog\n"},
      {"login", {{"auth:show-login-dialog", nullptr}}, "a",
       "[Tray] Menu event: login\n[Tray] Opening secure desktop login dialog...\n"},
      {"about", {{"about:open-requested", nullptr}}, "a",
       "[Tray] Menu event: about\n[Tray] About clicked - showing about dialog\n"},
  };
  auto built = framework::Builder().build(framework::generate_context());
  ASSERT_TRUE(built) << built.error();
  framework::App& app = **built;
  std::vector<Emitted> seen;
  // The last two events are expected by no row; listening for them makes a stray emission fail the
  // size check.
  for (const char* event : {"style:changed", "settings:open-requested", "auth:show-login-dialog", "about:open-requested",
                            "auth:logged-out", "toggle-dictation"})
    app.listen(event, [&seen, event](const framework::json& p) { seen.push_back({event, p}); });

  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Handling a style row changes the shared state, so each row starts again from "a" selected.
    auth::update_global_auth_state(signed_in({style("a", "A"), style("b", "B")}, "a"));
    seen.clear();
    testing::internal::CaptureStdout();
    tray::on_tray_menu_event(app, c.id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    // Stops on a mismatch, which keeps the indexing below within both vectors.
    ASSERT_EQ(seen.size(), c.emitted.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].event, c.emitted[i].event);
      EXPECT_EQ(seen[i].payload, c.emitted[i].payload);
    }
    EXPECT_EQ(auth::get_auth_state().selected_style_id, c.selected_after);
  }
  // The auth state outlives this test, so it is emptied for the tests that follow.
  auth::update_global_auth_state({});
}

// ---------------------------------------------------------------- icon

TEST(TrayIcon, VioletDiscWithAFadingEdge) {
  const auto icon = tray::draw_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) {
    // Pixels are stored row by row, four bytes each: (16, 16) starts at byte (16 * 32 + 16) * 4 =
    // 2112. Widening to int makes a failed comparison print numbers instead of characters.
    const uint8_t* p = &icon.rgba[(std::size_t(y) * 32 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  using P = std::array<int, 4>;
  EXPECT_EQ(px(16, 16), (P{139, 92, 246, 255}));  // centre
  EXPECT_EQ(px(29, 16), (P{139, 92, 246, 255}));  // d = 13.5, still inside
  // Distances are from (15.5, 15.5), the middle of an even-sized grid. The expected alphas fit a
  // linear fade from 14 to 16, cut down to an integer: (16 - 14.51) / 2 * 255 gives 190. The
  // colour stays at full strength in the ring, so it is not premultiplied by alpha.
  EXPECT_EQ(px(30, 16), (P{139, 92, 246, 190}));  // d = 14.51: the ring fades
  EXPECT_EQ(px(1, 16), (P{139, 92, 246, 190}));   // ... symmetrically
  // (16 - 15.508) / 2 * 255 is about 62.7, so rounding to nearest would give 63 and fail here.
  EXPECT_EQ(px(31, 16), (P{139, 92, 246, 62}));   // d = 15.51
  // The corner distance is about 21.9, well past the fade, and the colour bytes are zero there
  // too.
  EXPECT_EQ(px(0, 0), (P{0, 0, 0, 0}));           // corners are clear
  EXPECT_EQ(px(31, 31), (P{0, 0, 0, 0}));
  EXPECT_EQ(px(0, 16), (P{139, 92, 246, 62}));    // mirror of x = 31
}

}  // namespace
