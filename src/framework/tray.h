// Tray icons: a menu model (items, separators, submenus) and the icon that
// shows it. The icon is an app indicator (a StatusNotifierItem whose menu is
// exported over dbusmenu), from libayatana-appindicator3 or else
// libappindicator3, loaded when the first icon is built; without either no
// icon can be built. The indicator takes an image file, so the icon's pixels
// are written as a PNG into a private directory under XDG_RUNTIME_DIR. An
// indicator that has not connected to the desktop's StatusNotifierWatcher a
// while after the watcher is there is built again, a few times at most (the
// library loses a start-up race now and then: framework/indicator_watchdog.h).
//
// UI thread only. Menu choices reach the menu handler on the UI thread, from
// a main-loop callback of their own (never from inside the menu's signal), so
// a handler may replace the very menu it was chosen from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core.h"

namespace framework {

class App;

struct MenuItem {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  std::vector<MenuItem> items;  // a submenu's entries

  // No keyboard accelerator; the label is shown as it is (no mnemonics).
  static MenuItem item(std::string id, std::string label, bool enabled = true);
  // Separators get ids of the framework's own ("separator-<n>").
  static MenuItem separator();
  static MenuItem submenu(std::string id, std::string label, std::vector<MenuItem> items);
};

struct Menu {
  std::vector<MenuItem> items;
  // Depth-first, first match.
  const MenuItem* find(std::string_view id) const;
};

// 8-bit RGBA, rows top to bottom.
struct Image {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};

class TrayIcon;
using MenuEventHandler = std::function<void(App&, const std::string& item_id)>;
// App indicators report no pointer events, so on this backend the handler is
// kept but never called.
using TrayIconEventHandler = std::function<void(TrayIcon&, const TrayIconEvent&)>;

struct TrayIconOptions {
  std::string id;  // letters, digits, "-" and "_"
  Image icon;
  std::optional<Menu> menu;
  // Indicators have no tooltip; hosts show the title in its place.
  std::string tooltip;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
};

class TrayIcon {
 public:
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return id_; }
  // Replaces the whole menu (none removes it). A menu that the tray cannot
  // show is refused and the old one stays: labels travel to the tray host as
  // D-Bus strings, which cannot hold a NUL character.
  Status set_menu(std::optional<Menu> menu);
  const std::optional<Menu>& menu() const { return menu_; }
  // The PNG file the indicator shows.
  const std::string& icon_path() const;

  struct Impl;

 private:
  friend Result<TrayIcon*> build_tray_icon(App&, TrayIconOptions);
  TrayIcon(std::string id, std::unique_ptr<Impl> impl);

  std::string id_;
  std::optional<Menu> menu_;
  std::unique_ptr<Impl> impl_;
};

// Builds the icon and keeps it in the application under its id until the
// application ends (App::tray_by_id finds it). An id already in use fails.
Result<TrayIcon*> build_tray_icon(App& app, TrayIconOptions options);

}  // namespace framework
