#pragma once

#include "framework/app.h"

namespace framework::components {

class Store final : public Component {
 public:
  std::string_view name() const override { return "store"; }
};

}  // namespace framework::components
