// The account records' JSON forms and the in-memory account state.
#include <gtest/gtest.h>

#include "auth/auth.h"

namespace {

using framework::json;

// Pins down how user and style records are read from JSON and written back, and how the global
// account state answers. One table drives both record readers: each input is parsed, read and
// either written back for an exact text comparison or expected to fail with an exact message. The
// state tests then work on the process-wide auth state, which their fixture resets before and
// after each test. Sign-in there depends on the two tokens, and the selected style is looked up by
// id in the current list. A last test settles which characters count as blank.
enum class Record { User, Style };

// Exactly one of `written` and `error` is set in each row, and the test decides by `written`
// whether to expect success.
struct ReadCase {
  const char* name;
  Record record;
  const char* input;
  // The record written back, or the start of the reader's error.
  const char* written;
  // Compared for equality, so a row must give the complete message and not just its beginning.
  const char* error;
};

// Objects may have their keys in any order, lose unknown keys and get null for absent optional
// fields. Arrays are read by position and must have the exact length: a user with two elements
// fails even though the missing ones are optional. An empty alias list stays [] and is not turned
// into null. Output is compared as text, so key order counts.
const ReadCase kReadCases[] = {
    {"UserAllKeys", Record::User, R"({"id":"u1","email":"a@b.c","name":"Ann","profileImage":"https://i/x.png"})",
     R"({"id":"u1","email":"a@b.c","name":"Ann","profileImage":"https://i/x.png"})", nullptr},
    {"UserKeyOrderRestoredAndAbsentAsNull", Record::User, R"({"email":"a@b.c","id":"u1","name":null})",
     R"({"id":"u1","email":"a@b.c","name":null,"profileImage":null})", nullptr},
    {"UserUnknownKeyDropped", Record::User, R"({"id":"u1","email":"a@b.c","plan":"pro"})",
     R"({"id":"u1","email":"a@b.c","name":null,"profileImage":null})", nullptr},
    {"UserArrayForm", Record::User, R"(["u1","a@b.c",null,null])",
     R"({"id":"u1","email":"a@b.c","name":null,"profileImage":null})", nullptr},
    {"UserShortArray", Record::User, R"(["u1","a@b.c"])", nullptr,
     "invalid length 2, expected struct User with 4 elements"},
    {"UserLongArray", Record::User, R"(["u1","a@b.c",null,null,null])", nullptr,
     "invalid length 5, expected struct User with 4 elements"},
    {"UserMissingEmail", Record::User, R"({"id":"u1"})", nullptr, "missing field `email`"},
    {"UserNullRequired", Record::User, R"({"id":null,"email":"a@b.c"})", nullptr, "invalid type: null, expected a string"},
    {"UserWrongType", Record::User, R"({"id":"u1","email":5})", nullptr, "invalid type: integer `5`, expected a string"},
    {"UserOptionalWrongType", Record::User, R"({"id":"u1","email":"e","name":true})", nullptr,
     "invalid type: boolean `true`, expected a string"},
    {"UserNotARecord", Record::User, R"("u1")", nullptr, "invalid type: string \"u1\", expected struct User"},
    {"StyleAllKeys", Record::Style,
     R"({"id":"s","name":"Formal","prompt":"p","category":"c","aliases":["f","form"],"originalName":"o","isDefault":true,"isSystemTemplate":false})",
     R"({"id":"s","name":"Formal","prompt":"p","category":"c","aliases":["f","form"],"originalName":"o","isDefault":true,"isSystemTemplate":false})",
     nullptr},
    {"StyleHiddenFlagDropped", Record::Style,
     R"({"isHidden":true,"isSystemTemplate":true,"isDefault":false,"prompt":"p","name":"N","id":"s"})",
     R"({"id":"s","name":"N","prompt":"p","category":null,"aliases":null,"originalName":null,"isDefault":false,"isSystemTemplate":true})",
     nullptr},
    {"StyleArrayForm", Record::Style, R"(["s","N","p",null,[],null,false,false])",
     R"({"id":"s","name":"N","prompt":"p","category":null,"aliases":[],"originalName":null,"isDefault":false,"isSystemTemplate":false})",
     nullptr},
    {"StyleArrayOfSeven", Record::Style, R"(["s","N","p",null,null,null,false])", nullptr,
     "invalid length 7, expected struct Style with 8 elements"},
    {"StyleMissingIsDefault", Record::Style, R"({"id":"s","name":"N","prompt":"p","isSystemTemplate":false})", nullptr,
     "missing field `isDefault`"},
    {"StyleFlagAsNumber", Record::Style,
     R"({"id":"s","name":"N","prompt":"p","isDefault":1,"isSystemTemplate":false})", nullptr,
     "invalid type: integer `1`, expected a boolean"},
    {"StyleAliasNotText", Record::Style,
     R"({"id":"s","name":"N","prompt":"p","aliases":["a",2],"isDefault":true,"isSystemTemplate":false})", nullptr,
     "invalid type: integer `2`, expected a string"},
};

// Empty on purpose: it only ties the table's row type to the parameterized test.
class ReadRecord : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRecord, WritesBackOrFails) {
  const auto& c = GetParam();
  const json input = json::parse(c.input);
  // The two readers return different result types. This generic lambda turns either into a
  // Result<json>, carrying an error over unchanged, so that both branches of the conditional below
  // have one type.
  auto written = [](const auto& record) -> framework::Result<json> {
    if (!record) return framework::fail(record.error());
    return auth::to_json(*record);
  };
  auto got = c.record == Record::User ? written(auth::user_from_json(input)) : written(auth::style_from_json(input));
  if (c.written) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(framework::dump(*got), c.written);
  } else {
    ASSERT_FALSE(got) << framework::dump(*got);
    EXPECT_EQ(got.error(), c.error);
  }
}

// GoogleTest needs names that are unique and made of letters, digits or underscores, so a new
// row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Records, ReadRecord, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first style is complete and the second lacks isDefault. The list fails as a whole with the
// bad style's own message, which does not say which entry it was. A value that is not an array is
// refused too.
TEST(StyleList, OneBadStyleRejectsTheList) {
  auto list = auth::styles_from_json(json::parse(
      R"([{"id":"a","name":"A","prompt":"p","isDefault":true,"isSystemTemplate":false},{"id":"b","name":"B","prompt":"p","isSystemTemplate":false}])"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "missing field `isDefault`");
  EXPECT_FALSE(auth::styles_from_json(json::object()));
}

// ---------------------------------------------------------------- state

auth::Style style(std::string id, std::string name) {
  // Sets just the three text fields; the others keep the defaults of the type.
  auth::Style s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.prompt = "p";
  return s;
}

// Cleared on both sides because the state belongs to the process: before, so that no other test's
// sign-in is seen, and after, so that none is left behind.
class AuthStateTest : public ::testing::Test {
 protected:
  void SetUp() override { auth::update_global_auth_state({}); }
  void TearDown() override { auth::update_global_auth_state({}); }
};

// The five keys are all present even when nothing is set. They are written in snake_case, unlike
// the camelCase keys of the records.
TEST_F(AuthStateTest, FreshStateReply) {
  EXPECT_EQ(framework::dump(auth::to_json(auth::get_auth_state())),
            R"({"user":null,"access_token":null,"refresh_token":null,"styles":[],"selected_style_id":null})");
  EXPECT_FALSE(auth::is_logged_in());
  EXPECT_FALSE(auth::get_selected_style());
}

// The local `s` is a separate value: adding the refresh token to it has no effect until it is
// passed to update_global_auth_state() again.
TEST_F(AuthStateTest, SignedInMeansBothTokens) {
  auth::AuthState s;
  s.access_token = "a";
  auth::update_global_auth_state(s);
  EXPECT_FALSE(auth::is_logged_in());
  s.refresh_token = "r";  // no user record: still signed in
  auth::update_global_auth_state(s);
  EXPECT_TRUE(auth::is_logged_in());
}

TEST_F(AuthStateTest, SelectionFollowsTheListByExactId) {
  // Two styles share the id "a", and the lookup is expected to give the first in list order.
  auth::set_styles({style("a", "First A"), style("b", "B"), style("a", "Second A")});
  auth::set_selected_style("a");
  ASSERT_TRUE(auth::get_selected_style());
  EXPECT_EQ(auth::get_selected_style()->name, "First A");

  auth::set_selected_style("A");  // no case folding
  EXPECT_FALSE(auth::get_selected_style());
  // The id is stored even though no style matches it; a missing match shows only when the style is
  // looked up.
  EXPECT_EQ(auth::get_auth_state().selected_style_id, "A");

  auth::set_selected_style("b");
  testing::internal::CaptureStdout();
  auth::set_styles({});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Auth] Styles updated: 0 styles loaded\n");
  // Replacing the list leaves the selected id alone. It stays "b" with no style behind it, so
  // callers must expect a set id together with no selected style.
  EXPECT_EQ(auth::get_auth_state().selected_style_id, "b");
  EXPECT_FALSE(auth::get_selected_style());
}

// Quotes and backslashes in the id are escaped in the printed line, so a"b\c appears as "a\"b\\c",
// while the stored id stays raw. Only "b" is in the list, which shows that the line does not
// depend on a match.
TEST_F(AuthStateTest, SelectedStyleLine) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "[Auth] Selected style: None\n"},
      {"b", "[Auth] Selected style: Some(\"b\")\n"},
      {"", "[Auth] Selected style: Some(\"\")\n"},
      {"a\"b\\c", "[Auth] Selected style: Some(\"a\\\"b\\\\c\")\n"},
  };
  auth::set_styles({style("b", "B")});
  for (const auto& [id, line] : cases) {
    testing::internal::CaptureStdout();
    auth::set_selected_style(id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    EXPECT_EQ(auth::get_auth_state().selected_style_id, id);
  }
}

TEST(Blank, UnicodeWhiteSpace) {
  // The last entry joins many characters, so it passes only if each one of them counts as white
  // space.
  for (const char* blank : {"", " ", "   ", "\t\n\v\f\r", "\u0085", "\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"})
    EXPECT_TRUE(auth::is_blank(blank)) << blank;
  // The last entry is a blank followed by a cut-off two-byte sequence: the broken byte alone makes
  // the whole string text.
  for (const char* text : {"a", " a ", "\u200b", "\xff", " \xc3"})  // U+200B is not white space; bad UTF-8 is text
    EXPECT_FALSE(auth::is_blank(text)) << text;
}

}  // namespace
