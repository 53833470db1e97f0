// Shared by the bridge suites: a throwaway HOME and XDG directories, set
// before GLib first reads (and caches) them, and the shared fixtures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "framework/core.h"

namespace bridge_test {

inline framework::json fixture(const std::string& name) {
  std::ifstream in(std::string(ZOLAN_SOURCE_DIR) + "/tests/fixtures/bridge/" + name);
  return framework::json::parse(in);
}

}  // namespace bridge_test
