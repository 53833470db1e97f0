#pragma once

#include "framework/app.h"

namespace framework::components {

class Clipboard final : public Component {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
};

}  // namespace framework::components
