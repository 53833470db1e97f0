// Links as the desktop hands them over: the URL normaliser, the open-URL
// handler (a JSON list, or the JSON text of one) and the callback filter.
#include "framework/components/deep_link.h"
#include "fuzz.h"
#include "lib/deep_links.h"

using framework::json;

namespace {

// Checks while it records: a wrong event name or a payload that is not JSON aborts inside the
// handler's own call, and parsed payloads stay in order for the checks that follow.
struct Recorder final : framework::EventSink {
  std::vector<json> payloads;
  framework::Status emit_json(std::string_view event, std::string payload) override {
    fuzz::check(event == "deep-link-received", "only the callback event");
    auto value = framework::parse_json(payload);
    fuzz::check(value.has_value(), "the payload is JSON");
    payloads.push_back(std::move(*value));
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::text(data, size));

  // Comparing whole results means a second pass that fails also breaks the property, not just one
  // that gives another link.
  if (auto normalised = framework::components::normalize_url(text))
    fuzz::check(framework::components::normalize_url(*normalised) == normalised, "a normalised link stays the same");

  Recorder sink;
  // The fixed callback guarantees that at least one payload is due whatever the input holds; the
  // check on an empty sink rests on this call, not on the next.
  handle_opened_urls(sink, json::array({text, "talvoro://auth/callback?code=fixed"}));
  handle_opened_urls(sink, json(text));
  fuzz::check(!sink.payloads.empty(), "a bad link beside a callback never drops the callback");
  for (const auto& payload : sink.payloads) {
    const json& urls = payload.at("urls");
    fuzz::check(urls.is_array() && !urls.empty(), "a batch is never empty");
    for (const auto& url : urls)
      fuzz::check(url.get<std::string>().starts_with(deep_links::AUTH_CALLBACK_PREFIX), "only callbacks");
  }

  // With a one-element list the filter can return just one link or none.
  const auto kept = deep_links::auth_callback_urls({text});
  fuzz::check(kept.size() == (text.starts_with(deep_links::AUTH_CALLBACK_PREFIX) ? 1u : 0u), "prefix filter");
  return 0;
}
