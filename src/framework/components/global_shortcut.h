#pragma once

#include "framework/app.h"

namespace framework::components {

class GlobalShortcut final : public Component {
 public:
  std::string_view name() const override { return "global-shortcut"; }
};

}  // namespace framework::components
