// The URLs the page opens (tests/fixtures/bridge/opener-urls.json, shared with
// the page's sign-in suite) must get the same verdict from the native opener
// scope of this build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "framework/acl.h"
#include "framework/core.h"
#include "zolan_config.gen.h"

namespace {

framework::json fixture() {
  std::ifstream in(ZOLAN_SOURCE_DIR "/tests/fixtures/bridge/opener-urls.json");
  std::stringstream text;
  text << in.rdbuf();
  return framework::json::parse(text.str());
}

// Replaces each placeholder wherever it occurs, so "{repoUrl}/x" becomes the repository URL
// followed by /x. The search restarts at the beginning after a replacement, so a configured value
// must not contain its own placeholder or the loop would not end.
std::string expand(std::string url) {
  for (auto [name, value] : {std::pair{std::string_view("{webSiteUrl}"), zolan::config::kWebSiteUrl},
                             std::pair{std::string_view("{repoUrl}"), zolan::config::kRepoUrl}}) {
    for (auto at = url.find(name); at != std::string::npos; at = url.find(name))
      url.replace(at, name.size(), value);
  }
  return url;
}

TEST(OpenerScope, EveryPageUrlGetsItsVerdict) {
  const auto cases = fixture()["urls"];
  // Without this an empty list would pass, as the loop would check nothing.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string url = expand(c["url"].get<std::string>());
    EXPECT_EQ(framework::acl::url_allowed(url, false), c["allowed"].get<bool>()) << url;
  }
}

TEST(OpenerScope, AdmittedUrlsAreExactText) {
  const auto cases = fixture()["urls"];
  for (const auto& c : cases) {
    if (!c["allowed"].get<bool>()) continue;
    std::string url = expand(c["url"].get<std::string>());
    // The same URL that is admitted with false must be refused once the second argument is true.
    EXPECT_FALSE(framework::acl::url_allowed(url, true)) << "opener program named: " << url;
    std::string upper = url;
    // The parameter is unsigned char because toupper is undefined for negative values. The
    // upper-cased URL must be refused, which shows that scheme and host are compared with their
    // case.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    EXPECT_FALSE(framework::acl::url_allowed(upper, false)) << upper;
  }
}

// The sign-in URL has its own entry in the fixture, outside the list the other tests walk.
TEST(OpenerScope, TheSignInUrlIsAmongTheAdmitted) {
  auto f = fixture();
  std::string sign_in = expand(f["signIn"]["url"].get<std::string>());
  EXPECT_TRUE(framework::acl::url_allowed(sign_in, false)) << sign_in;
}

}  // namespace
