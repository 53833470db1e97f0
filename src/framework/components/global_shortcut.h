// Global shortcuts: "plugin:global-shortcut|register", "|unregister" and
// "|is_registered". On X11 each shortcut is a passive key grab on the root
// window, taken for every combination of the lock modifiers (Caps, Num,
// Scroll) so it works whatever lock is on; with detectable auto-repeat a held
// key gives one press and one release. Presses and releases reach the page
// in order on the handler channel given at registration, as
// {shortcut, id, state: "Pressed" | "Released"}. Without an X11 display
// (Wayland) nothing can grab keys globally and register fails with a text
// that says so. UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace framework::components {

// A parsed accelerator such as "Ctrl+Alt+Space" or "Super+Alt+V": modifier
// names and key names are case-insensitive, parts joined by "+".
struct Accelerator {
  enum Modifier : unsigned { Shift = 1, Ctrl = 2, Alt = 4, Super = 8 };
  unsigned modifiers = 0;
  unsigned long keysym = 0;  // X keysym of the key (letters in lower case)
  bool operator==(const Accelerator&) const = default;
};
Result<Accelerator> parse_accelerator(std::string_view text);

struct ShortcutEvent {
  enum class State { Pressed, Released };
  std::string shortcut;  // as the page registered it
  uint32_t id = 0;
  State state = State::Pressed;
};
json to_json(const ShortcutEvent& event);

class GlobalShortcut final : public Component {
 public:
  static constexpr const char* kNoGlobalGrab =
      "Global shortcuts need an X11 display; this session (Wayland) offers no global key grab";

  GlobalShortcut();
  ~GlobalShortcut() override;
  std::string_view name() const override { return "global-shortcut"; }
  bool handle(App& app, Window& from, Invocation& call) override;
  void on_exit(App& app) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace framework::components
