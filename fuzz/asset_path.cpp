// Request paths of the app's own URI scheme, against the embedded page.
#include "framework/embedded_assets.h"
#include "fuzz.h"

using namespace framework::embedded;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const AssetTable& assets = table();
  std::string error;
  auto response = serve(assets, fuzz::text(data, size), &error);
  if (!response) {
    fuzz::check(!error.empty(), "a refused path says why");
    return 0;
  }
  // Looks up the path in the response, not the request text, so whatever serve resolves a request
  // to must itself be a table entry.
  const Asset* asset = assets.find(response->path);
  fuzz::check(asset != nullptr, "every answer is a file of the page");
  fuzz::check(response->body.size() == asset->size, "the whole file is served");
  // Equality tests both directions: a page without a policy fails, and so does a policy on another
  // file type.
  fuzz::check(response->content_security_policy.has_value() == response->path.ends_with(".html"),
              "HTML and only HTML carries the policy");
  return 0;
}
