// What one display frame costs WebKitGTK, whatever the page draws: a shown
// 420 x 176 transparent window like the overlay, whose page changes one
// 1 x 1 px box's colour on every display frame ("frames") or draws nothing
// after its first paint ("idle"). The page reports every 60th frame; on
// SIGTERM the program prints "[FrameCost] frames N" and exits.
#include "../bench_page.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string page(bool animate) {
  return std::string(
             "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
             "<body style=\"margin:0;background:#202a25\"><div id=\"dot\" style=\"position:absolute;left:30px;top:30px;"
             "width:1px;height:1px;background:red\"></div><script>"
             "const post = (m) => webkit.messageHandlers.bench.postMessage(m);"
             "addEventListener('load', () => post('loaded'));") +
         (animate ? "let n = 0; const dot = document.getElementById('dot');"
                    "const frame = () => { dot.style.background = (++n & 1) ? 'blue' : 'red';"
                    "  if (n % 60 === 0) post('60'); requestAnimationFrame(frame); };"
                    "requestAnimationFrame(frame);"
                  : "") +
         "</script></body></html>";
}

std::string served;
long frames = 0;

void on_message(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  if (std::strcmp(text, "loaded") == 0) {
    std::printf("[FrameCost] loaded\n");
    std::fflush(stdout);
  } else {
    frames += 60;
  }
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  served = page(argc > 1 && std::strcmp(argv[1], "frames") == 0);
  bench::Page shown = bench::open_page("bench", served.c_str(), on_message);
  // Transparent and shown, as the overlay is while the user dictates.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(shown.window)))
    gtk_widget_set_visual(shown.window, visual);
  gtk_widget_set_app_paintable(shown.window, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(shown.view, &clear);
  bench::load(shown, "bench");
  gtk_widget_show_all(shown.window);
  bench::run_until_signalled(shown);
  std::printf("[FrameCost] frames %ld\n", frames);
  std::fflush(stdout);
  return 0;
}
