// The immutable application context: configuration, permissions, the window
// settings and the embedded page. Built once, before the event loop starts.
#pragma once

#include <memory>
#include <string>

#include "framework/core.h"
#include "framework/embedded_assets.h"
#include "framework/window.h"

namespace framework {

struct Context {
  std::string product_name;
  std::string identifier;
  std::string version;
  WindowOptions main_window;
  const embedded::AssetTable* assets = nullptr;
  std::string csp;  // the policy every HTML response carries
};

// Works from constants only. Called on the context thread.
std::shared_ptr<const Context> generate_context();

}  // namespace framework
