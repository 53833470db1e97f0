/*
 * Turns an account state into a complete tray menu without changing that state. The item ids are
 * the contract with on_tray_menu_event(), which acts on them, so an id changed here must change
 * there too.
 */
#include "tray/tray.h"

namespace tray {

using framework::Menu;
using framework::MenuItem;

namespace {

// U+2713 and a blank; unmarked labels start with two blanks so the names line up.
std::string marked(bool mark, const std::string& name) { return (mark ? "\u2713 " : "  ") + name; }

}  // namespace

Menu menu_for(const auth::AuthState& state) {
  Menu menu;
  auto& items = menu.items;
  // One missing token is enough to get the signed-out menu.
  if (!(state.access_token && state.refresh_token)) {
    items = {MenuItem::item("login", "Login to Talvoro"), MenuItem::separator(),
             MenuItem::item("about", "About Talvoro Zolan"), MenuItem::separator(), MenuItem::item("quit", "Quit")};
    return menu;
  }

  const auto& selected = state.selected_style_id;
  std::vector<MenuItem> styles;
  // Marked when no style is selected. If the selected id is not among the loaded styles, no line
  // carries a mark.
  styles.push_back(MenuItem::item("style_none", marked(!selected, "No Style (Raw Text)")));
  if (!state.styles.empty()) {
    styles.push_back(MenuItem::separator());
    // The prefix keeps style ids apart from the other items; the handler cuts it off again to
    // recover the id.
    for (const auto& s : state.styles)
      styles.push_back(MenuItem::item("style_" + s.id, marked(selected && *selected == s.id, s.name)));
  }

  const std::string user = state.user ? state.user->email : "Unknown";
  // The user line is disabled, as it only informs.
  items = {MenuItem::item("toggle_dictation", "Start Dictation"),
           MenuItem::separator(),
           MenuItem::item("user_info", "Logged in as: " + user, false),
           MenuItem::separator(),
           MenuItem::submenu("styles_menu", "Select Style", std::move(styles)),
           MenuItem::separator(),
           MenuItem::item("settings", "Settings"),
           MenuItem::item("logout", "Logout"),
           MenuItem::separator(),
           MenuItem::item("quit", "Quit")};
  return menu;
}

Menu build_tray_menu(framework::App&) { return menu_for(auth::get_auth_state()); }

}  // namespace tray
