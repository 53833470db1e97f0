// Clipboard access over the GTK clipboard (the CLIPBOARD selection):
// "plugin:clipboard-manager|read_text" and "|write_text". UI thread.
#pragma once

#include "framework/app.h"

namespace framework::components {

class Clipboard final : public Component {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  bool handle(App& app, Window& from, Invocation& call) override;
};

}  // namespace framework::components
