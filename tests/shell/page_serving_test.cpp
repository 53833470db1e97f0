/*
 * Checks what the program answers for page requests out of its embedded asset table, and how URL
 * patterns are matched. The bundle's file name is not fixed, so bundle_path() reads it from the
 * served shell and the tests request that path. For the policy, the bundle body is hashed again
 * here and compared with the hash in the header sent with the page. The glob tests stand apart and
 * use no assets.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "framework/acl.h"
#include "framework/embedded_assets.h"

namespace embedded = framework::embedded;

namespace {

const embedded::AssetTable& T() { return embedded::table(); }

// The result is dereferenced at once, so the helper relies on "/" being served.
std::string shell() { return embedded::serve(T(), "/")->body; }

std::string bundle_path() {
  std::smatch m;
  // The match object points into this string, so the page needs a named variable that outlives the
  // search. The return converts the captured path to a string of its own.
  std::string html = shell();
  EXPECT_TRUE(std::regex_search(html, m, std::regex(R"(<script type="module" crossorigin src="(/assets/index-[^"]+\.js)\">)")));
  return m[1];
}

// Builds a hash source as a content security policy writes it: the raw digest in base64, not hex,
// inside single quotes.
std::string sha256_source(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), gssize(bytes.size()));
  guint8 digest[32];
  // Holds the buffer size on the way in and the number of bytes written on the way out; that
  // second value is what gets encoded.
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

// Splits at semicolons; the first word names the directive and the rest are its sources. "img-src
// 'self' data:; object-src 'none'" gives img-src two sources and object-src one. A directive
// without sources still gets an entry, so it is counted.
std::map<std::string, std::vector<std::string>> parse_csp(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream ss(text);
  for (std::string directive; std::getline(ss, directive, ';');) {
    std::stringstream words(directive);
    std::string name, source;
    words >> name;
    auto& list = out[name];
    while (words >> source) list.push_back(source);
  }
  return out;
}

TEST(PageServing, PathsResolveAsTheRequestAlgorithmSays) {
  const std::string bundle = bundle_path();
  struct Case {
    std::string request, served, type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html?x=1#frag", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},                 // ".html" fallback
      {"/vite.svg/", "/vite.svg", "image/svg+xml"},           // one trailing "/" dropped
      {"/vite%2Esvg", "/vite.svg", "image/svg+xml"},          // percent-decoded
      {"/settings/deep/link", "/index.html", "text/html"},    // a miss gets the shell
      {"/%zz%ff", "/index.html", "text/html"},
      {bundle, bundle, "text/javascript"},
      {bundle + "?v=2", bundle, "text/javascript"},
  };
  // A request that matches no asset gets the shell, not an error, so page routes such as
  // /settings/deep/link still load. That includes the malformed escapes in /%zz%ff.
  for (const auto& c : cases) {
    auto r = embedded::serve(T(), c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->content_type, c.type) << c.request;
    // The policy accompanies HTML answers and is absent from the script and the image.
    EXPECT_EQ(r->content_security_policy.has_value(), c.type == "text/html") << c.request;
  }
}

TEST(PageServing, ShellIsTheDocumentTheWindowExpects) {
  const std::string html = shell();
  std::vector<std::string> order = {R"(<meta charset="UTF-8")", R"(<link rel="icon" type="image/svg+xml" href="/vite.svg")",
                                    R"(<meta name="viewport" content="width=device-width, initial-scale=1.0")",
                                    "<title>Talvoro Zolan</title>", R"(<script type="module" crossorigin src="/assets/)",
                                    R"(<link rel="stylesheet" crossorigin href="/assets/index-)", "</head>",
                                    R"(<div id="root"></div>)"};
  // Searching from the end of the previous piece enforces the order: a piece that occurs only
  // earlier counts as missing.
  std::size_t at = 0;
  for (const auto& piece : order) {
    auto found = html.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
    at = found + piece.size();
  }
  EXPECT_NE(html.find(R"(<html lang="en">)"), std::string::npos);
  // Nothing inline: every script has a src, and there is no style element.
  EXPECT_FALSE(std::regex_search(html, std::regex("<script(?![^>]*src=)")));
  EXPECT_EQ(html.find("<style"), std::string::npos);
}

TEST(PageServing, PolicyCarriesTheHashOfTheServedBundle) {
  auto page = embedded::serve(T(), "/");
  auto csp = parse_csp(*page->content_security_policy);
  // The count and the names work together: ten entries with these ten names present leave no room
  // for an extra directive.
  EXPECT_EQ(csp.size(), 10u);
  for (auto name : {"default-src", "connect-src", "script-src", "style-src", "img-src", "font-src", "object-src",
                    "form-action", "frame-ancestors", "base-uri"})
    EXPECT_TRUE(csp.count(name)) << name;
  auto bundle = embedded::serve(T(), bundle_path());
  ASSERT_TRUE(bundle);
  // Compares the complete list, so an additional script source would fail the test as well.
  EXPECT_EQ(csp["script-src"], (std::vector<std::string>{"'self'", sha256_source(bundle->body)}));
  // A 32-byte digest is 44 characters in base64; with "sha256-" (7) and two quotes that makes 53.
  EXPECT_EQ(csp["script-src"][1].size(), 53u);
  EXPECT_EQ(csp["style-src"], (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(csp["object-src"], (std::vector<std::string>{"'none'"}));
}

TEST(Opener, GlobMatcher) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"https://a.example", "https://a.example", true},
      {"https://a.example", "https://a.example/", false},
      {"https://a.example/x[?]*", "https://a.example/x?", true},
      {"https://a.example/x[?]*", "https://a.example/x?state=1&y=/z", true},
      {"https://a.example/x[?]*", "https://a.example/x", false},
      {"https://a.example/x[?]*", "https://a.example/xy", false},
      {"https://a.example/x[?]*", "https://A.example/x?", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*", "", true},
      {"a*b*c", "a/b/c", true},
      {"a*b*c", "a/b/", false},
      {"[abc]", "b", true},
      {"[!abc]", "b", false},
      {"[a-c]x", "cx", true},
      // One character, not one byte.
      {"a?b", "a\u00e9b", true},
      {"a??b", "a\u00e9b", false},
      {"a?b", "a\U0001F600b", true},
      {"a[\u00e9\u00e8]b", "a\u00e8b", true},
      {"a[\u00e0-\u00ea]b", "a\u00e9b", true},
      {"a[!\u00e9]b", "a\u00e9b", false},
      {"x?", "x\xff", true},
      {"x?", "x\xc3", true},
      {"x\xff", "x\xff", true},
      {"x\xff", "x\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(framework::acl::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
