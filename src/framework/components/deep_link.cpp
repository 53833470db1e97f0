#include "framework/components/deep_link.h"

#include <gio/gdesktopappinfo.h>

#include "framework/components/desktop_entry.h"
#include "framework/context.h"
#include "zolan_config.gen.h"

namespace framework::components {

namespace {

// GLib cannot write a URI whose text would read back differently: no host
// but a path beginning with "//" (the path would become a host), or a host
// followed by a path not beginning with "/". g_uri_to_string() then gives
// NULL after a critical warning, so both are refused before asking.
// "x:/.//y" parses to the first once its dot segment is removed; the relaxed
// parser makes the second of a host holding ";" ("talvoro://a;b").
std::optional<std::string> uri_text(GUri* uri) {
  const char* path = g_uri_get_path(uri);
  if (!g_uri_get_host(uri) && path[0] == '/' && path[1] == '/') return std::nullopt;
  if (g_uri_get_host(uri) && path[0] != '\0' && path[0] != '/') return std::nullopt;
  GCharPtr text(g_uri_to_string(uri));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

// As lenient as a browser handing a link over: a stray "%" ("code=100%")
// or blanks around the link do not make it invalid.
std::optional<std::string> parse_and_write(const std::string& text) {
  GErrorOut err;
  UriPtr uri(g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), err.out()));
  if (!uri) return std::nullopt;
  return uri_text(uri.get());
}

}  // namespace

std::optional<std::string> normalize_url(const std::string& text) {
  // A NUL would end the text that GLib sees: what it parsed would not be the link.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  auto normalised = parse_and_write(text);
  // GLib decodes %-escapes in the host but does not escape them again when
  // writing ("talvoro://a%3Ab" would become "talvoro://a:b", which reads as a
  // port): a text that does not read back as itself is no URL to hand on.
  if (!normalised || parse_and_write(*normalised) != normalised) return std::nullopt;
  return normalised;
}

void DeepLink::on_command_line(App&, const std::vector<std::string>& argv, bool remote, const std::string&) {
  if (remote || argv.size() != 2) return;
  auto url = normalize_url(argv[1]);
  if (!url) return;
  GCharPtr scheme(g_uri_parse_scheme(url->c_str()));
  for (auto configured : zolan::config::kDeepLinkSchemes)
    if (scheme && configured == scheme.get()) start_links_ = std::vector<std::string>{*url};
}

void DeepLink::on_open(App& app, const std::vector<std::string>& uris) {
  json list = json::array();
  for (const auto& u : uris) list.push_back(u);
  (void)app.emit(kNewUrlEvent, list);
}

namespace {

std::string desktop_id(App& app) { return app.context().identifier + ".desktop"; }

// Other desktops read mimeinfo.cache rather than GIO's defaults; refresh it
// where the tool is installed. Its outcome does not decide the registration.
void refresh_desktop_database(const std::string& dir) {
  GCharPtr tool(g_find_program_in_path("update-desktop-database"));
  if (!tool) return;
  const char* argv[] = {tool.get(), "-q", dir.c_str(), nullptr};
  g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
               GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, nullptr,
               nullptr, nullptr, nullptr);
}

}  // namespace

Status DeepLink::register_all(App& app) {
  auto exe = own_executable();
  if (!exe) return fail(exe.error());
  const std::string id = desktop_id(app);
  GCharPtr dir(g_build_filename(g_get_user_data_dir(), "applications", nullptr));
  GCharPtr file(g_build_filename(dir.get(), id.c_str(), nullptr));

  std::vector<std::string> types;
  std::string mime;
  for (auto scheme : zolan::config::kDeepLinkSchemes) {
    types.push_back("x-scheme-handler/" + std::string(scheme));
    mime += types.back() + ";";
  }

  KeyFilePtr kf(g_key_file_new());
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, app.context().product_name.c_str());
  g_key_file_set_string(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, desktop_exec({*exe}, "%u").c_str());
  g_key_file_set_boolean(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
  g_key_file_set_string(kf.get(), group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, mime.c_str());
  if (auto s = write_key_file(file.get(), kf.get()); !s) return s;
  refresh_desktop_database(dir.get());

  // Looked up by id (not by file name) so that GIO records our id as the
  // default instead of saving a private copy of the entry.
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
  if (!info) return fail("the desktop does not list " + id);
  for (const auto& type : types) {
    GErrorOut err;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), err.out())) return fail(err.message());
  }
  return {};
}

Result<bool> DeepLink::is_registered(App& app, const std::string& scheme) {
  GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
  return handler && g_strcmp0(g_app_info_get_id(handler.get()), desktop_id(app).c_str()) == 0;
}

}  // namespace framework::components
