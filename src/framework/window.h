// The window "main": a GtkWindow holding the WebKitWebView that shows the
// embedded page. UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core.h"

namespace framework {

class App;

struct PhysicalPosition {
  int32_t x = 0, y = 0;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
};
struct Monitor {
  std::optional<std::string> name;
  double scale_factor = 1.0;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
};
json to_json(const PhysicalPosition& p);
json to_json(const PhysicalSize& s);
json to_json(const Monitor& m);

std::vector<Monitor> available_monitors();
std::optional<Monitor> primary_monitor();

struct WindowOptions {
  std::string label, title;
  double width, height, min_width, min_height, max_width, max_height;
  bool center, resizable, focus, focusable, transparent, visible, decorations, always_on_top,
      skip_taskbar, background_throttling;
};

class Window {
 public:
  Window(App& app, WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return options_.label; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }

  // Loads the app's own page (relative to the app's origin).
  void load(const std::string& relative_url);

  // Logical pixels; clamped to the configured minimum and maximum.
  Status set_size(double width, double height);
  Status set_position(int32_t x, int32_t y);  // physical pixels
  Status center();
  Status show();
  Status hide();
  Status set_focus();
  Status set_focusable(bool focusable);
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> outer_size() const;
  double scale_factor() const;
  bool visible() const;
  // The window's X11 id in decimal, as xdotool prints window ids; none before
  // the window is realised or off X11.
  std::optional<std::string> x11_id() const;

  // Calls window.__ZOLAN_IPC__.run(document, callback, message) in the
  // page; the message is JSON text and reaches the page as data. Only the
  // document named (the bridge shim's mark) runs the callback: callback ids
  // restart in every document, so a delivery meant for a page that was
  // replaced meanwhile must not reach the new page's callback of that id.
  void run_callback(const std::string& document, uint32_t callback, const std::string& message_json);

  // True while the web view shows a page of the app's own origin.
  bool on_app_origin() const;

  // Whether a call from the document with this mark may go on: false for an
  // empty mark and for documents that the web view has replaced.
  bool admits_document(const std::string& document);

 private:
  App& app_;
  WindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;  // owned by the window
  bool focusable_ = true;
  // Where the window was asked to go while it was hidden (logical pixels): asked again once shown.
  std::optional<std::pair<int, int>> position_while_hidden_;
  void move(int x, int y);
  // Documents that called since the web view last committed a new page, and
  // those of the page before (their calls may still be in flight).
  std::vector<std::string> documents_, replaced_documents_;

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
};

// The app's own origin, "zolan://localhost".
inline constexpr const char* kAppScheme = "zolan";
inline constexpr const char* kAppOrigin = "zolan://localhost";

}  // namespace framework
