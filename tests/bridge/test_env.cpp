#include "test_env.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>

namespace {

// Runs before main (and so before GLib caches any user directory): nothing a
// suite writes (autostart entries, the diagnostics log) lands in the real home.
struct TemporaryHome {
  std::string root;
  TemporaryHome() {
    char* dir = g_dir_make_tmp("zolan-bridge-XXXXXX", nullptr);
    root = dir;
    g_free(dir);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  }
  ~TemporaryHome() {
    const char* argv[] = {"rm", "-rf", root.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
  }
} temporary_home;

}  // namespace
