#include "lib/deep_links.h"

#include "diagnostics/diagnostics.h"
#include "framework/components/deep_link.h"
#include "lib/records.h"

namespace deep_links {

std::vector<std::string> auth_callback_urls(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (t.starts_with(AUTH_CALLBACK_PREFIX)) out.push_back(t);
  return out;
}

void auth_callback_urls_in_place(std::vector<std::string>& texts) {
  std::erase_if(texts, [](const std::string& t) { return !t.starts_with(AUTH_CALLBACK_PREFIX); });
}

}  // namespace deep_links

void PendingAuthDeepLinks::push(const std::vector<std::string>& texts) {
  auto callbacks = deep_links::auth_callback_urls(texts);
  if (callbacks.empty()) return;
  std::lock_guard lock(mutex_);
  urls_.insert(urls_.end(), std::make_move_iterator(callbacks.begin()), std::make_move_iterator(callbacks.end()));
}

std::vector<std::string> PendingAuthDeepLinks::drain() {
  std::lock_guard lock(mutex_);
  return std::exchange(urls_, {});
}

void emit_auth_deep_links(framework::EventSink& app, std::vector<std::string> texts) {
  deep_links::auth_callback_urls_in_place(texts);
  if (texts.empty()) return;
  framework::out("[Morvex] Emitting " + std::to_string(texts.size()) + " desktop auth callback(s)");
  (void)app.emit("deep-link-received", to_json(DeepLinkPayload{std::move(texts)}));
}

void handle_opened_urls(framework::EventSink& app, const framework::json& payload) {
  // The payload is the JSON text of an array of URL strings; anything else is ignored whole.
  std::optional<framework::json> list =
      payload.is_string() ? framework::parse_json(payload.get<std::string>()) : std::optional(payload);
  if (!list || !list->is_array()) return;
  std::vector<std::string> urls;
  std::size_t refused = 0;
  for (const auto& item : *list) {
    auto normalised = item.is_string() ? framework::components::normalize_url(item.get<std::string>()) : std::nullopt;
    if (normalised) urls.push_back(std::move(*normalised));
    else ++refused;
  }
  // One bad link does not cost the others their way to the page. It is only
  // counted: a callback's query holds a secret.
  if (refused > 0)
    diagnostics::log("[Morvex] Ignored " + std::to_string(refused) + " opened link(s) that are not valid URLs");
  emit_auth_deep_links(app, std::move(urls));
}
