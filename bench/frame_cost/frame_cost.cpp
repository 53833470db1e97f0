// What one display frame costs WebKitGTK, whatever the page draws: a shown
// 420 x 176 transparent window like the overlay, whose page changes one
// 1 x 1 px box's colour on every display frame ("frames") or draws nothing
// after its first paint ("idle"). The page reports every 60th frame; on
// SIGTERM the program prints "[FrameCost] frames N" and exits.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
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

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(served.data(), gssize(served.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, gint64(served.size()), "text/html");
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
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
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 176);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(sig, +[](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop);
  g_main_loop_run(loop);
  std::printf("[FrameCost] frames %ld\n", frames);
  std::fflush(stdout);
  gtk_widget_destroy(window);
  g_main_loop_unref(loop);
  return 0;
}
