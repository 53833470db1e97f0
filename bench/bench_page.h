// The pieces the bare-page benchmarks share: a 420 x 176 GTK window holding a
// web view that loads one page of text from a custom scheme and hands its
// "bench" script messages to a handler, run until SIGTERM or SIGINT.
#pragma once

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <initializer_list>

namespace bench {

struct Page {
  GtkWidget* window;
  WebKitWebView* view;
};

// `text` must outlive the page; `on_message` receives the message's JS value.
inline Page open_page(const char* scheme, const char* text, void (*on_message)(JSCValue*)) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, scheme,
      +[](WebKitURISchemeRequest* request, gpointer data) {
        const auto* page = static_cast<const char*>(data);
        GInputStream* stream = g_memory_input_stream_new_from_data(page, gssize(std::strlen(page)), nullptr);
        webkit_uri_scheme_request_finish(request, stream, gint64(std::strlen(page)), "text/html");
        g_object_unref(stream);
      },
      const_cast<char*>(text), nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer handler) {
                     reinterpret_cast<void (*)(JSCValue*)>(handler)(webkit_javascript_result_get_js_value(result));
                   }),
                   reinterpret_cast<gpointer>(on_message));
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 176);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  return {window, view};
}

inline void load(const Page& page, const char* scheme) {
  char* uri = g_strdup_printf("%s://localhost/index.html", scheme);
  webkit_web_view_load_uri(page.view, uri);
  g_free(uri);
}

// Runs the main loop until SIGTERM or SIGINT, then destroys the window.
inline void run_until_signalled(const Page& page) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(sig, +[](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop);
  g_main_loop_run(loop);
  gtk_widget_destroy(page.window);
  g_main_loop_unref(loop);
}

}  // namespace bench
