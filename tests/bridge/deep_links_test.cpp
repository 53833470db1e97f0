// Login callbacks: the prefix filter, the start-up queue and the running
// instance's open-URL handler.
#include <gtest/gtest.h>

#include "framework/components/deep_link.h"
#include "lib/deep_links.h"
#include "test_env.h"

using framework::json;

namespace {

// Records emitted events instead of delivering them.
struct Recorder final : framework::EventSink {
  // One pair for each emit, in call order. The payload is parsed back to JSON, so the tests
  // compare values and not the spelling of the text.
  std::vector<std::pair<std::string, json>> events;
  framework::Status emit_json(std::string_view event, std::string payload) override {
    events.emplace_back(std::string(event), json::parse(payload));
    return {};
  }
};

TEST(DeepLinks, KeepOnlyLoginCallbacksInOrder) {
  // The filter compares the text as it stands: the capital TALVORO link is dropped here, while
  // handle_opened_urls keeps it because it normalises first. "callbackextra" stays because it
  // starts with the same prefix.
  const std::vector<std::string> texts = {
      "/usr/bin/talvoro-zolan",         "talvoro://auth/callback?code=1", "--minimized",
      "TALVORO://auth/callback?code=2", "talvoro://auth/other?code=3",    "talvoro://auth/callback",
      "talvoro://auth/callbackextra",   "https://talvoro.example/auth/callback",
  };
  const std::vector<std::string> expected = {"talvoro://auth/callback?code=1", "talvoro://auth/callback",
                                             "talvoro://auth/callbackextra"};
  EXPECT_EQ(deep_links::auth_callback_urls(texts), expected);
  // The in-place variant changes its argument, so it gets a copy; both variants must agree on the
  // same input.
  auto owned = texts;
  deep_links::auth_callback_urls_in_place(owned);
  EXPECT_EQ(owned, expected);
}

// The three pushes leave one, none and two callbacks, so the first drain returns three, with the
// repeated "?a" kept twice. Draining also empties the queue, which the second drain shows.
TEST(DeepLinks, QueueKeepsEveryCallbackUntilDrained) {
  PendingAuthDeepLinks queue;
  queue.push({"talvoro://auth/callback?a", "--minimized"});
  queue.push({"--minimized"});
  queue.push({"talvoro://auth/callback?a", "talvoro://auth/callback?b"});
  EXPECT_EQ(queue.drain(), (std::vector<std::string>{"talvoro://auth/callback?a", "talvoro://auth/callback?a",
                                                     "talvoro://auth/callback?b"}));
  EXPECT_TRUE(queue.drain().empty());
}

// One payload and what must come of it. The two results are independent: a payload may emit some
// links and have others refused. With no emitted link and refused at 0, neither an event nor a log
// line is expected.
struct OpenedCase {
  const char* name;
  json payload;
  std::vector<std::string> emitted;  // empty: no event at all
  std::size_t refused = 0;           // items counted in the log as not valid URLs
};

class OpenedUrls : public ::testing::TestWithParam<OpenedCase> {};

TEST_P(OpenedUrls, EmitNormalisedCallbacksAndCountTheRest) {
  Recorder sink;
  // The captured output is compared in full, so the refused line must come before the emitting
  // line, and any other print, such as a URL, fails the case.
  testing::internal::CaptureStdout();
  handle_opened_urls(sink, GetParam().payload);
  const std::string out = testing::internal::GetCapturedStdout();
  std::string expected_out;
  if (GetParam().refused > 0)
    expected_out += "[Morvex] Ignored " + std::to_string(GetParam().refused) + " opened link(s) that are not valid URLs\n";
  if (!GetParam().emitted.empty())
    expected_out += "[Morvex] Emitting " + std::to_string(GetParam().emitted.size()) + " desktop auth callback(s)\n";
  EXPECT_EQ(out, expected_out);
  if (GetParam().emitted.empty()) {
    EXPECT_TRUE(sink.events.empty());
    return;
  }
  // However many links are kept, they go out in one event: OneInvalidUrlLeavesTheOthers expects a
  // single event whose "urls" array holds two.
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "deep-link-received");
  EXPECT_EQ(sink.events[0].second, (json{{"urls", GetParam().emitted}}));
}

// Only items that do not normalise are counted as refused, the number 5 among them; a valid URL
// that is no login callback is dropped uncounted, like the https one in the first row. A payload
// that is itself a string is read as JSON text. If that fails, or the result is no array, nothing
// is logged or emitted. UrlsWithoutATextFormAreRefused gives both log lines: 3 refused, 1 emitted.
INSTANTIATE_TEST_SUITE_P(
    Bridge, OpenedUrls,
    ::testing::Values(
        OpenedCase{"CapitalSchemeIsNormalisedAndKept",
                   json::array({"TALVORO://auth/callback?code=1", "https://talvoro.example/"}),
                   {"talvoro://auth/callback?code=1"}},
        OpenedCase{"JsonTextOfAnArray", json("[\"talvoro://auth/callback?code=2\"]"), {"talvoro://auth/callback?code=2"}},
        OpenedCase{"OneInvalidUrlLeavesTheOthers",
                   json::array({"talvoro://auth/callback?code=3", "%zz", "talvoro://auth/callback?code=4"}),
                   {"talvoro://auth/callback?code=3", "talvoro://auth/callback?code=4"}, 1},
        OpenedCase{"StrayPercentSignsAreKeptAsTheyAre",
                   json::array({"talvoro://auth/callback?code=100%", "talvoro://auth/callback?code=%zz"}),
                   {"talvoro://auth/callback?code=100%", "talvoro://auth/callback?code=%zz"}},
        OpenedCase{"UrlsWithoutATextFormAreRefused",
                   json::array({"talvoro:/.//x", "x:/.//y", "https:/.//example.org", "talvoro://auth/callback?c=5"}),
                   {"talvoro://auth/callback?c=5"}, 3},
        OpenedCase{"OtherPathOfTheScheme", json::array({"talvoro://auth/other?code=4"}), {}},
        OpenedCase{"NotAnArray", json{{"urls", json::array({"talvoro://auth/callback"})}}, {}},
        OpenedCase{"ArrayOfNonStrings", json::array({5, "talvoro://auth/callback?code=6"}),
                   {"talvoro://auth/callback?code=6"}, 1},
        OpenedCase{"TextThatIsNotJson", json("talvoro://auth/callback"), {}},
        OpenedCase{"TextNestedTooDeep", json(std::string(100000, '[') + std::string(100000, ']')), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty optional means that the text is refused, which is different from a URL that comes back
// unchanged.
struct NormaliseCase {
  const char* text;
  std::optional<std::string> normalised;
};

class NormalisedUrls : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormalisedUrls, AsABrowserHandsThemOver) {
  EXPECT_EQ(framework::components::normalize_url(GetParam().text), GetParam().normalised);
}

// The scheme is put in lower case but the host is not, so "Auth" stays. In the row with blanks,
// the outer blank and the newline are trimmed while the inner blank becomes %20. In
// "/./x/../callback" the "." goes and ".." takes "x" with it, leaving "/callback". "%61uth"
// decodes to "auth", which reads back the same; "a%3Ab" decodes to "a:b", which would not. Port
// 99999999 is above the limit of 65535, and "[::1" lacks its closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Bridge, NormalisedUrls,
    ::testing::Values(NormaliseCase{"TALVORO://auth/callback?code=1", "talvoro://auth/callback?code=1"},
                      NormaliseCase{"talvoro://Auth/callback", "talvoro://Auth/callback"},
                      NormaliseCase{"talvoro://auth/callback?code=100%", "talvoro://auth/callback?code=100%"},
                      NormaliseCase{"talvoro://auth/callback#x%", "talvoro://auth/callback#x%"},
                      NormaliseCase{" talvoro://auth/callback?code=a b\n", "talvoro://auth/callback?code=a%20b"},
                      NormaliseCase{"talvoro://auth/./x/../callback", "talvoro://auth/callback"},
                      // No host and a path that would read back as one: no text form.
                      NormaliseCase{"talvoro:/.//x", std::nullopt}, NormaliseCase{"x:/..//y", std::nullopt},
                      NormaliseCase{"https:/.//example.org", std::nullopt},
                      // A host and a path without its "/" (";" ends the host here): no text form either.
                      NormaliseCase{"talvoro://callbac[1\"takl;", std::nullopt},
                      NormaliseCase{"talvoro://auth;x/callback", std::nullopt},
                      // The host is decoded but not encoded again: it would not read back.
                      NormaliseCase{"talvoro://a%3Ab/callback", std::nullopt},
                      NormaliseCase{"talvoro://%61uth/callback", "talvoro://auth/callback"},
                      NormaliseCase{"talvoro://auth/callback", "talvoro://auth/callback"},
                      NormaliseCase{"no scheme", std::nullopt}, NormaliseCase{"", std::nullopt},
                      NormaliseCase{"talvoro://h:99999999/", std::nullopt},
                      NormaliseCase{"talvoro://[::1/x", std::nullopt}));

TEST(DeepLinks, TextWithANulIsNotAUrl) {
  // The length must be given: built from the literal alone, the string would end at the NUL after
  // 30 characters and be a valid callback. The 32 takes in the NUL and the "b" after it.
  EXPECT_EQ(framework::components::normalize_url(std::string("talvoro://auth/callback?code=a\0b", 32)), std::nullopt);
}

// The first call drops the program path and emits one link. The second has no callback left, so it
// must neither print nor emit: the single expected line and the single event cover both calls. The
// link's code must not show up in the output.
TEST(DeepLinks, EmitPrintsOnlyTheCount) {
  Recorder sink;
  testing::internal::CaptureStdout();
  emit_auth_deep_links(sink, {"/usr/bin/talvoro-zolan", "talvoro://auth/callback?code=s3cret"});
  emit_auth_deep_links(sink, {"/usr/bin/talvoro-zolan", "--minimized"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Morvex] Emitting 1 desktop auth callback(s)\n");
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].second, (json{{"urls", {"talvoro://auth/callback?code=s3cret"}}}));
}

}  // namespace
