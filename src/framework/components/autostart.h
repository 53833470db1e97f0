// Launch at login: an XDG autostart entry whose Exec is this program's own
// path followed by the configured arguments.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace framework::components {

class Autostart final : public Component {
 public:
  explicit Autostart(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  Status enable(App& app);
  Status disable(App& app);
  Result<bool> is_enabled(App& app);

 private:
  std::vector<std::string> args_;
};

}  // namespace framework::components
