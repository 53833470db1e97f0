#include "framework/components/deep_link.h"

#include "zolan_config.gen.h"

namespace framework::components {

std::optional<std::string> normalize_url(const std::string& text) {
  GErrorOut err;
  GUri* uri = g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED), err.out());
  if (!uri) return std::nullopt;
  GCharPtr out(g_uri_to_string(uri));
  g_uri_unref(uri);
  return std::string(out.get());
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

Status DeepLink::register_all(App&) { return fail("deep-link registration is not available yet"); }
Result<bool> DeepLink::is_registered(App&, const std::string&) { return false; }

}  // namespace framework::components
