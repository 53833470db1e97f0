// The floor of the start-up benchmark: a bare WebKitGTK 4.1 page. One GTK
// window (created hidden, like the program's), one web view loading a tiny
// page from a custom scheme, and one script message when the page has
// loaded, printed as "[BarePage] first script message". It then idles until
// SIGTERM, so its memory can be read beside the program's.
#include "../bench_page.h"

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><script>addEventListener('load', () => webkit.messageHandlers.bench.postMessage('loaded'));</script>"
    "</body></html>";

void on_message(JSCValue*) {
  static bool seen = false;
  if (seen) return;
  seen = true;
  std::printf("[BarePage] first script message\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bench::Page page = bench::open_page("bare", kPage, on_message);
  bench::load(page, "bare");
  bench::run_until_signalled(page);
  return 0;
}
