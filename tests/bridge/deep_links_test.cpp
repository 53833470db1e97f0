// Login callbacks: the prefix filter, the start-up queue and the running
// instance's open-URL handler.
#include <gtest/gtest.h>

#include "lib/deep_links.h"
#include "test_env.h"

using framework::json;

namespace {

// Records emitted events instead of delivering them.
struct Recorder final : framework::EventSink {
  std::vector<std::pair<std::string, json>> events;
  framework::Status emit_json(std::string_view event, std::string payload) override {
    events.emplace_back(std::string(event), json::parse(payload));
    return {};
  }
};

TEST(DeepLinks, KeepOnlyLoginCallbacksInOrder) {
  const std::vector<std::string> texts = {
      "/usr/bin/talvoro-zolan",         "talvoro://auth/callback?code=1", "--minimized",
      "TALVORO://auth/callback?code=2", "talvoro://auth/other?code=3",    "talvoro://auth/callback",
      "talvoro://auth/callbackextra",   "https://talvoro.example/auth/callback",
  };
  const std::vector<std::string> expected = {"talvoro://auth/callback?code=1", "talvoro://auth/callback",
                                             "talvoro://auth/callbackextra"};
  EXPECT_EQ(deep_links::auth_callback_urls(texts), expected);
  auto owned = texts;
  deep_links::auth_callback_urls_in_place(owned);
  EXPECT_EQ(owned, expected);
}

TEST(DeepLinks, QueueKeepsEveryCallbackUntilDrained) {
  PendingAuthDeepLinks queue;
  queue.push({"talvoro://auth/callback?a", "--minimized"});
  queue.push({"--minimized"});
  queue.push({"talvoro://auth/callback?a", "talvoro://auth/callback?b"});
  EXPECT_EQ(queue.drain(), (std::vector<std::string>{"talvoro://auth/callback?a", "talvoro://auth/callback?a",
                                                     "talvoro://auth/callback?b"}));
  EXPECT_TRUE(queue.drain().empty());
}

struct OpenedCase {
  const char* name;
  json payload;
  std::vector<std::string> emitted;  // empty: no event at all
};

class OpenedUrls : public ::testing::TestWithParam<OpenedCase> {};

TEST_P(OpenedUrls, EmitNormalisedCallbacksOrNothing) {
  Recorder sink;
  testing::internal::CaptureStdout();
  handle_opened_urls(sink, GetParam().payload);
  const std::string out = testing::internal::GetCapturedStdout();
  if (GetParam().emitted.empty()) {
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(out, "");
    return;
  }
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "deep-link-received");
  EXPECT_EQ(sink.events[0].second, (json{{"urls", GetParam().emitted}}));
  EXPECT_EQ(out, "[Morvex] Emitting " + std::to_string(GetParam().emitted.size()) + " desktop auth callback(s)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, OpenedUrls,
    ::testing::Values(
        OpenedCase{"CapitalSchemeIsNormalisedAndKept",
                   json::array({"TALVORO://auth/callback?code=1", "https://talvoro.example/"}),
                   {"talvoro://auth/callback?code=1"}},
        OpenedCase{"JsonTextOfAnArray", json("[\"talvoro://auth/callback?code=2\"]"), {"talvoro://auth/callback?code=2"}},
        OpenedCase{"OneInvalidUrlDropsTheWholeBatch", json::array({"talvoro://auth/callback?code=3", "%zz"}), {}},
        OpenedCase{"BadPercentEscapeIsNotAUrl", json::array({"talvoro://auth/callback?code=%zz"}), {}},
        OpenedCase{"OtherPathOfTheScheme", json::array({"talvoro://auth/other?code=4"}), {}},
        OpenedCase{"NotAnArray", json{{"urls", json::array({"talvoro://auth/callback"})}}, {}},
        OpenedCase{"ArrayOfNonStrings", json::array({5}), {}},
        OpenedCase{"TextThatIsNotJson", json("talvoro://auth/callback"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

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
