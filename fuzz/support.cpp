// Set-up shared by every fuzz target.
#include <glib.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A critical warning is GLib refusing an impossible call (g_uri_to_string
  // on a URI it cannot write): a finding, like a crash. Aborting (rather
  // than GLib's breakpoint trap) lets libFuzzer keep the input.
  g_log_set_default_handler(
      +[](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        std::fprintf(stderr, "%s: %s\n", domain ? domain : "GLib", message);
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL)) std::abort();
      },
      nullptr);
  // Without HOME the diagnostics log writes no file.
  g_unsetenv("HOME");
  return 0;
}
