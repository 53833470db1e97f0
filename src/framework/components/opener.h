#pragma once

#include "framework/app.h"

namespace framework::components {

class Opener final : public Component {
 public:
  std::string_view name() const override { return "opener"; }
};

}  // namespace framework::components
