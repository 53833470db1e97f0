/*
 * Builds the GTK window with its web view, keeps navigation on the app's origin and carries out
 * the page's window commands. handle_window_command checks the JSON arguments, converts units and
 * calls a Window method, whose result settles the reply. Window::set_size takes logical pixels,
 * while set_position and the values given back are physical. Two pieces of state link separate
 * calls: a position asked for while hidden, which show() replays, and the marks of current and
 * replaced documents, which a committed load shifts along.
 */
#include "framework/window.h"

#include <gdk/gdkx.h>
// Xlib's `Status` macro would shadow ours.
#undef Status

#include <algorithm>
#include <cmath>

#include "framework/acl.h"
#include "framework/app.h"
#include "framework/bridge.h"
#include "framework/embedded_assets.h"

namespace framework {

namespace webkit_compat {

// A hidden web view throttles its timers (9 ticks instead of 60 in 3 s) and
// suspends CSS animations. The page keeps a speech socket and timers running
// while the window is hidden, so switch these features off where WebKit
// offers them (2.42 and later).
void disable_background_throttling(WebKitSettings* settings) {
  static const char* const kFeatures[] = {"HiddenPageDOMTimerThrottling", "DOMTimersThrottling",
                                          "HiddenPageCSSAnimationSuspension"};
  // The list is ours to unref, while the features taken from it are borrowed, so it must outlive
  // the loop. A name unknown to this WebKit matches nothing.
  GlibPtr<WebKitFeatureList, webkit_feature_list_unref> all(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all.get(), i);
    for (const char* name : kFeatures)
      if (g_strcmp0(webkit_feature_get_identifier(f), name) == 0) webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
}

}  // namespace webkit_compat

// ---------------------------------------------------------------- monitors

json to_json(const PhysicalPosition& p) { return json{{"x", p.x}, {"y", p.y}}; }
json to_json(const PhysicalSize& s) { return json{{"width", s.width}, {"height", s.height}}; }
json to_json(const Monitor& m) {
  json j = json::object();
  j["name"] = m.name ? json(*m.name) : json();
  j["size"] = to_json(m.size);
  j["position"] = to_json(m.position);
  j["workArea"] = json{{"position", to_json(m.work_area_position)}, {"size", to_json(m.work_area_size)}};
  j["scaleFactor"] = m.scale_factor;
  return j;
}

namespace {

Monitor monitor_info(GdkMonitor* monitor) {
  // GDK reports application pixels; the page wants physical ones.
  Monitor m;
  // GDK 3 scale factors are whole numbers, so the products below are exact: a 1280x720 monitor at
  // x 1280 with scale 2 comes out as 2560x1440 at x 2560.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  m.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  GdkRectangle g, w;
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &w);
  m.position = {g.x * scale, g.y * scale};
  m.size = {uint32_t(std::max(0, g.width * scale)), uint32_t(std::max(0, g.height * scale))};
  m.work_area_position = {w.x * scale, w.y * scale};
  m.work_area_size = {uint32_t(std::max(0, w.width * scale)), uint32_t(std::max(0, w.height * scale))};
  return m;
}

}  // namespace

std::vector<Monitor> available_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
  return out;
}

std::optional<Monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // Wayland compositors name no primary monitor to GTK 3; the first one is the best guess.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

// ---------------------------------------------------------------- Window

namespace {

// With cairo's default operator, painting alpha 0 would leave the old pixels; SOURCE replaces them
// with clear ones. The restore keeps that operator from what is drawn next, and FALSE lets GTK go
// on to draw the web view.
gboolean draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// Navigation stays on the app's own origin; new windows go through the opener scope.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves a decision to WebKit's default handling, as for responses here; TRUE means it has
  // been settled.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The slash matters: without it a host whose name merely begins with localhost would pass the
  // prefix test.
  const std::string origin = std::string(kAppOrigin) + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (uri && (g_str_has_prefix(uri, origin.c_str()) || g_strcmp0(uri, "about:blank") == 0)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // No window opens in the app: a URL that the scope allows goes to the desktop's default program,
  // and the request is ignored either way. Launch errors are dropped.
  if (uri && acl::url_allowed(uri, false)) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

Window::Window(App& app, WindowOptions options) : app_(app), options_(std::move(options)) {
  focusable_ = options_.focusable;
  window_ = GTK_WINDOW(gtk_application_window_new(app.gtk_app()));
  gtk_window_set_title(window_, options_.title.c_str());
  const embedded::Icon icon = embedded::window_icon();
  // The pixel data is static; the pixbuf only borrows it.
  auto pixbuf = adopt(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(window_, pixbuf.get());
  gtk_window_set_decorated(window_, options_.decorations);
  gtk_window_set_keep_above(window_, options_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, options_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, options_.skip_taskbar);
  gtk_window_set_resizable(window_, options_.resizable);
  gtk_window_set_accept_focus(window_, focusable_);
  gtk_window_set_focus_on_map(window_, options_.focus && focusable_);
  // The page keeps running while hidden: closing the window only hides it.
  gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
  // The stock handler hides the window and returns TRUE, which stops GTK from destroying it, so
  // window_ and webview_ stay valid.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  GdkGeometry hints{};
  hints.min_width = int(options_.min_width);
  hints.min_height = int(options_.min_height);
  hints.max_width = int(options_.max_width);
  hints.max_height = int(options_.max_height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(window_, int(options_.width), int(options_.height));

  if (options_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    // The visual must be chosen before the window is realised. Where the screen has no RGBA
    // visual, the default one stays and there is no alpha to show through.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(draw_transparent), nullptr);
  }

  WebKitWebContext* ctx = bridge::web_context(app);
  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(webview_);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("ZOLAN_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!options_.background_throttling) webkit_compat::disable_background_throttling(settings);
  if (options_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webview_, &clear);
  }
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  // The handler holds a raw pointer to this object, so the Window must stay at one address as long
  // as the view can send signals.
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), this);
  bridge::attach(app, *this, webview_);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));
  gtk_widget_show(GTK_WIDGET(webview_));
  // Comes last because center() reads the size set above. The window is still hidden, so move()
  // also stores the position for show().
  if (options_.center) center();
}

Window::~Window() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void Window::load(const std::string& relative_url) {
  std::string uri = std::string(kAppOrigin) + "/" + relative_url;
  webkit_web_view_load_uri(webview_, uri.c_str());
}

Status Window::set_size(double width, double height) {
  // std::clamp passes NaN through and lround has no useful result for it, while an infinity would
  // quietly become a limit, so both are refused first.
  if (!std::isfinite(width) || !std::isfinite(height)) return fail("invalid window size");
  width = std::clamp(width, options_.min_width, options_.max_width);
  height = std::clamp(height, options_.min_height, options_.max_height);
  gtk_window_resize(window_, int(std::lround(width)), int(std::lround(height)));
  return {};
}

double Window::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

Status Window::set_position(int32_t x, int32_t y) {
  const double scale = scale_factor();
  // GTK moves windows in application pixels. At scale 2, x 301 becomes 150.5, which lround makes
  // 151; that is 302 in physical pixels.
  move(int(std::lround(x / scale)), int(std::lround(y / scale)));
  return {};
}

// A hidden window that was shown before may come back where it was, not
// where it was moved meanwhile: under openbox with GTK 3.24 the move went
// with the map and was lost now and then (the overlay at the old top-left of
// the settings dialog, a dialog back at the overlay's place). A move of the
// shown window is a plain configure request, which the window manager applies,
// so the position is asked for again once the window is shown.
void Window::move(int x, int y) {
  gtk_window_move(window_, x, y);
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) position_while_hidden_.reset();
  else position_while_hidden_ = std::pair{x, y};
}

Status Window::center() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  // Only a shown window is centred on the monitor it is on; a hidden one goes to the primary
  // monitor, or to the first where none is primary.
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_)); gw && gtk_widget_get_visible(GTK_WIDGET(window_)))
    monitor = gdk_display_get_monitor_at_window(display, gw);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return fail("no monitor to centre the window on");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  // The work area's origin need not be 0, so it is added. With a work area of 1920x1050 at (0, 30)
  // and a window of 400x650, x is 760 and y is 30 + 200 = 230.
  move(area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  return {};
}

Status Window::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  if (position_while_hidden_) {
    // move() finds the window visible now and clears the stored pair, so x and y are copied out
    // first.
    const auto [x, y] = *position_while_hidden_;
    move(x, y);
  }
  return {};
}

Status Window::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Status Window::set_focus() {
  // A window set not to take focus reports success without being raised; presenting it would also
  // show a hidden window.
  if (!focusable_) return {};
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  return {};
}

Status Window::set_focusable(bool focusable) {
  focusable_ = focusable;
  gtk_window_set_accept_focus(window_, focusable);
  gtk_window_set_focus_on_map(window_, focusable);
  return {};
}

Result<PhysicalPosition> Window::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const int scale = int(scale_factor());
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalSize> Window::outer_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  const int scale = int(scale_factor());
  return PhysicalSize{uint32_t(std::max(0, w * scale)), uint32_t(std::max(0, h * scale))};
}

bool Window::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

std::optional<std::string> Window::x11_id() const {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return std::nullopt;
  return std::to_string(gdk_x11_window_get_xid(gw));
}

bool Window::on_app_origin() const {
  const char* uri = webkit_web_view_get_uri(webview_);
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri && g_str_has_prefix(uri, origin.c_str());
}

void Window::run_callback(const std::string& document, uint32_t callback, const std::string& message_json) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // The strings travel as the arguments d, id and m instead of being pasted into the script, so
  // quotes and newlines in the JSON need no escaping.
  g_variant_dict_insert_value(&dict, "d", g_variant_new_string(document.c_str()));
  g_variant_dict_insert_value(&dict, "id", g_variant_new_uint32(callback));
  g_variant_dict_insert_value(&dict, "m", g_variant_new_string(message_json.c_str()));
  // WebKit only reads the arguments: the floating dictionary is ours to sink and release.
  VariantPtr args(g_variant_dict_end(&dict));
  // Does nothing on a page without the shim object. No completion callback is given, so a failure
  // in the page is not reported here.
  webkit_web_view_call_async_javascript_function(
      webview_, "const ipc = window.__ZOLAN_IPC__; if (ipc) ipc.run(d, id, m);", -1, args.get(), nullptr, nullptr,
      nullptr, nullptr, nullptr);
}

// The replaced marks are checked first, or a late call from an old page would be recorded as
// current. Say "a" has called and a new page commits: "a" is then refused, while "b" is stored at
// its first call and admitted.
bool Window::admits_document(const std::string& document) {
  if (document.empty()) return false;
  if (std::ranges::find(replaced_documents_, document) != replaced_documents_.end()) return false;
  if (std::ranges::find(documents_, document) == documents_.end()) documents_.push_back(document);
  return true;
}

// A committed main-frame load is a new document: same-document navigations
// (fragments, history.pushState) never commit.
void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<Window*>(self);
  // The leaving page's marks take the place of the older replaced ones. A moved-from vector has no
  // guaranteed content, hence the clear. The app is told last, when admits_document already
  // refuses the old marks.
  w->replaced_documents_ = std::move(w->documents_);
  w->documents_.clear();
  w->app_.document_replaced(*w);
}

// ---------------------------------------------------------------- "plugin:window|..."

namespace {

// {"Logical": {...}} or {"Physical": {...}}; returns the inner object and whether it is logical.
const json* sized_value(const json& args, bool& logical) {
  // Keys are tested before they are read, because operator[] on a const json must not be given a
  // missing key. If both forms are present, Logical wins.
  if (!args.contains("value") || !args["value"].is_object()) return nullptr;
  const json& v = args["value"];
  if (v.contains("Logical") && v["Logical"].is_object()) { logical = true; return &v["Logical"]; }
  if (v.contains("Physical") && v["Physical"].is_object()) { logical = false; return &v["Physical"]; }
  return nullptr;
}

// The flag is only ever cleared, so one flag serves several reads and is tested once after them;
// the 0 returned on failure is not for use.
double number(const json& obj, const char* key, bool& ok) {
  if (!obj.contains(key) || !obj[key].is_number()) { ok = false; return 0; }
  return obj[key].get<double>();
}

}  // namespace

// Each branch returns once it has answered, so a call gets one reply; a name that matches no
// branch falls through to the rejection at the end.
void handle_window_command(App&, Window& w, std::string_view name, Invocation& call) {
  const json& a = call.args;
  auto bad = [&](const char* key) {
    call.reply.reject("invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`");
  };
  auto settle = [&](const Status& s) { call.reply.settle(s); };

  if (name == "set_size") {
    bool logical = true, ok = true;
    const json* v = sized_value(a, logical);
    if (!v) return bad("value");
    double width = number(*v, "width", ok), height = number(*v, "height", ok);
    if (!ok) return bad("value");
    // Window::set_size takes logical pixels, so a physical width of 800 at scale 2 becomes 400.
    if (!logical) { width /= w.scale_factor(); height /= w.scale_factor(); }
    return settle(w.set_size(width, height));
  }
  if (name == "set_position") {
    bool logical = false, ok = true;
    const json* v = sized_value(a, logical);
    if (!v) return bad("value");
    double x = number(*v, "x", ok), y = number(*v, "y", ok);
    if (!ok) return bad("value");
    // The other way round from set_size: a logical x of 150 at scale 2 becomes 300 here, and
    // Window::set_position divides it again for GTK.
    if (logical) { x *= w.scale_factor(); y *= w.scale_factor(); }
    return settle(w.set_position(int32_t(std::lround(x)), int32_t(std::lround(y))));
  }
  if (name == "center") return settle(w.center());
  if (name == "show") return settle(w.show());
  if (name == "hide") return settle(w.hide());
  if (name == "set_focus") return settle(w.set_focus());
  if (name == "set_focusable") {
    if (!a.contains("value") || !a["value"].is_boolean()) return bad("value");
    return settle(w.set_focusable(a["value"].get<bool>()));
  }
  if (name == "outer_position") {
    auto p = w.outer_position();
    return p ? call.reply.resolve(to_json(*p)) : call.reply.reject(p.error());
  }
  if (name == "outer_size") {
    auto s = w.outer_size();
    return s ? call.reply.resolve(to_json(*s)) : call.reply.reject(s.error());
  }
  if (name == "available_monitors") {
    json list = json::array();
    for (const auto& m : available_monitors()) list.push_back(to_json(m));
    return call.reply.resolve(std::move(list));
  }
  if (name == "primary_monitor") {
    auto m = primary_monitor();
    // Having no monitor is an answer, not an error: the page gets null.
    return call.reply.resolve(m ? to_json(*m) : json());
  }
  call.reply.reject("Command plugin:window|" + std::string(name) + " not found");
}

}  // namespace framework
