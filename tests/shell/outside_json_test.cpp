// JSON text from outside the process: depth limit and lone surrogates.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/core.h"

namespace {

// nested(2, "1") gives [[1]]; with no inner text the innermost array is empty, so nested(2) is
// [[]] and has exactly two levels.
std::string nested(std::size_t levels, const char* inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

struct Case {
  const char* name;
  std::string text;
  std::optional<std::string> value;  // compact JSON of the result; none: refused
};

class OutsideJson : public ::testing::TestWithParam<Case> {};

TEST_P(OutsideJson, Parses) {
  auto parsed = framework::parse_json(GetParam().text);
  // Fatal on purpose: when the outcomes differ, the comparison below would dereference an empty
  // optional.
  ASSERT_EQ(parsed.has_value(), GetParam().value.has_value()) << (parsed ? framework::dump(*parsed) : "none");
  if (parsed) {
    EXPECT_EQ(framework::dump(*parsed), *GetParam().value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Core, OutsideJson,
    ::testing::Values(
        Case{"PlainObject", R"({"cmd":"x","args":{"n":[1,2]}})", R"({"cmd":"x","args":{"n":[1,2]}})"},
        Case{"LoneHighSurrogate", R"({"text":"cut \ud83d"})", "{\"text\":\"cut \xEF\xBF\xBD\"}"},
        Case{"LoneLowSurrogate", R"(["\uDE00x"])", "[\"\xEF\xBF\xBDx\"]"},
        Case{"LoneSurrogateInAKey", R"({"\udead":1})", "{\"\xEF\xBF\xBD\":1}"},
        Case{"PairStaysOneCharacter", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        Case{"HighBeforeAPair", R"("\ud83d\ud83d\ude00")", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
        Case{"TwoHighsInARow", R"("\ud83d\ud83d")", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        Case{"EscapedBackslashBeforeU", R"("\\ud83d")", R"("\\ud83d")"},
        Case{"OrdinaryEscapes", R"("\u00e9\"\n")", "\"\xC3\xA9\\\"\\n\""},
        Case{"AtTheDepthLimit", nested(framework::kMaxJsonDepth), nested(framework::kMaxJsonDepth)},
        Case{"OneLevelPastTheLimit", nested(framework::kMaxJsonDepth + 1), std::nullopt},
        Case{"HugeNesting", "{\"user\":" + nested(200000) + "}", std::nullopt},
        Case{"BracketsInsideStringsDoNotCount", "[\"" + std::string(500, '[') + "\"]",
             "[\"" + std::string(500, '[') + "\"]"},
        Case{"UnterminatedString", R"("cut \ud83d)", std::nullopt},
        Case{"TrailingText", R"({} x)", std::nullopt},
        Case{"InvalidUtf8", "\"\xff\"", std::nullopt},
        Case{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive, so three levels pass a limit of 3. Objects count like arrays: {"a":[{}]}
// is an object, an array and an object, three levels against a limit of 2.
TEST(OutsideJson, DepthLimitIsTheCallersToSet) {
  EXPECT_TRUE(framework::parse_json(nested(3), 3));
  EXPECT_FALSE(framework::parse_json(R"({"a":[{}]})", 2));
}

}  // namespace
