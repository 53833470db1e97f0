// Account persistence against the session's real gnome-keyring and the real
// store file. A "restart" builds a new application (a new store component
// reading the file afresh), as the next start of the program would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "auth/auth.h"
#include "framework/components/store.h"
#include "framework/context.h"
#include "held_keyring_write.h"

namespace fs = std::filesystem;
using framework::json;

namespace {

// Checks that tokens go to the keyring, the user record goes to auth.json, and memory changes only
// when the storing has worked. Three places therefore hold state: the keyring, the file and a
// process-wide auth state. The fixture empties them all before each test, and restart() replaces
// the application alone, leaving the three as they are. A test that wants to prove something was
// really stored thus clears memory, restarts and then loads. Failure tests compare the three
// places afterwards, because a failed operation may have changed one and not another.
auth::User user(std::string email) {
  auth::User u;
  u.id = "u-1";
  u.email = std::move(email);
  return u;
}

class Persistence : public ::testing::Test {
 protected:
  // restart() comes first because dir() asks the built application for its data directory. The
  // auth state is global to the process, so it would otherwise carry over from the test before.
  void SetUp() override {
    restart();
    fs::remove_all(dir());
    ASSERT_TRUE(auth::delete_keychain_secret(auth::kAccessTokenAccount));
    ASSERT_TRUE(auth::delete_keychain_secret(auth::kRefreshTokenAccount));
    auth::update_global_auth_state({});
  }

  // Touches neither the keyring, the file nor the global auth state. If the build fails, the
  // assertion leaves only this helper and app_ keeps its former value.
  void restart() {
    framework::Builder builder;
    builder.plugin(std::make_unique<framework::components::Store>());
    auto built = builder.build(framework::generate_context());
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
  }

  std::string dir() const { return framework::components::Store::data_dir(*app_); }
  std::string file() const { return dir() + "/auth.json"; }
  // SetUp() removed the directory, so it is made again here. The temporary stream closes at the
  // end of its statement, so the text is in the file before the next step reads it.
  void write_store(const std::string& text) {
    fs::create_directories(dir());
    std::ofstream(file()) << text;
  }
  std::string store_text() const {
    std::ifstream in(file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  json store_json() const { return json::parse(store_text()); }
  // Two layers are folded into one: a failed read records a test failure, while a missing entry is
  // an ordinary nullopt. Both return nullopt, so the recorded failure is what tells them apart.
  static std::optional<std::string> keyring(const char* account) {
    auto r = auth::read_keychain_secret(account);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  // Captures stdout on every call, even when the lines are not wanted. GoogleTest allows one
  // stdout capture at a time, so a test must end its own before calling this; a stderr capture may
  // stay open.
  framework::Result<auth::AuthState> load(std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    auto r = auth::load_auth_state(*app_);
    std::string lines = testing::internal::GetCapturedStdout();
    if (out) *out = lines;
    return r;
  }

  std::unique_ptr<framework::App> app_;
};

TEST_F(Persistence, TokensKeepTheirBlanksAcrossARestart) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(auth::save_tokens(*app_, " acc ess ", "\tref "));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Auth] Tokens saved to OS credential store\n");
  EXPECT_EQ(auth::get_auth_state().access_token, " acc ess ");

  // With memory emptied, the values expected below can only have come from the keyring.
  auth::update_global_auth_state({});
  restart();
  std::string lines;
  auto state = load(&lines);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(lines, "[Auth] Loaded auth state, logged in: true\n");
  EXPECT_EQ(state->access_token, " acc ess ");
  EXPECT_EQ(state->refresh_token, "\tref ");
  EXPECT_TRUE(auth::is_logged_in());
  // Tokens live in the keyring only.
  EXPECT_EQ(store_text().find("acc ess"), std::string::npos);
}

// Memory is deliberately not cleared between cases. After the first case signs in, the second
// passes only if load_auth_state() replaces the tokens in memory instead of leaving the old ones.
TEST_F(Persistence, KeyringContentDecidesTheSignIn) {
  struct Case {
    std::optional<std::string> access, refresh;
    bool signed_in;
  };
  const Case cases[] = {
      {"a", "r", true},
      {"   ", "r", false},        // a blank secret reads as absent
      {"a", std::nullopt, false},  // one token alone is ignored...
      {std::nullopt, "r", false},
      {"\u3000", "\u00a0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access.value_or("<none>") + " / " + c.refresh.value_or("<none>"));
    // Both accounts are set in each round, by write or by delete, so nothing is left from the
    // round before. The third case, for instance, has to delete the "r" that the second one wrote.
    for (auto [account, secret] : {std::pair{auth::kAccessTokenAccount, c.access}, std::pair{auth::kRefreshTokenAccount, c.refresh}}) {
      ASSERT_TRUE(secret ? auth::write_keychain_secret(account, *secret) : auth::delete_keychain_secret(account));
    }
    restart();
    std::string lines;
    auto state = load(&lines);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(auth::is_logged_in(), c.signed_in);
    EXPECT_EQ(state->access_token.has_value(), c.signed_in);
    EXPECT_EQ(state->refresh_token.has_value(), c.signed_in);
    EXPECT_EQ(lines, std::string("[Auth] Loaded auth state, logged in: ") + (c.signed_in ? "true" : "false") + "\n");
    // ...and stays in the keyring.
    if (c.access == "a") {
      // Reached by the first and third cases. In the third the load ignored the lone token, and
      // this shows that it did not delete it.
      EXPECT_EQ(keyring(auth::kAccessTokenAccount), "a");
    }
  }
}

// The first case has both tokens blank and expects the access token's message, which fixes the
// order of the checks. In the second the access token is good, yet "old-a" survives, so both are
// checked before either is written.
TEST_F(Persistence, BlankTokensAreRefusedAndNothingIsWritten) {
  ASSERT_TRUE(auth::save_tokens(*app_, "old-a", "old-r"));
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"", "", "Cannot save empty access token"},
      {"a", " \t\n", "Cannot save empty refresh token"},
      {"\u00a0", "r", "Cannot save empty access token"},
  };
  for (const auto& [access, refresh, message] : cases) {
    auto s = auth::save_tokens(*app_, access, refresh);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), message);
  }
  EXPECT_EQ(keyring(auth::kAccessTokenAccount), "old-a");
  EXPECT_EQ(keyring(auth::kRefreshTokenAccount), "old-r");
  EXPECT_EQ(auth::get_auth_state().access_token, "old-a");
}

TEST_F(Persistence, SecondWriteRefusedRemovesTheAccessTokenAgain) {
  ASSERT_TRUE(auth::save_tokens(*app_, "earlier-a", "earlier-r"));
  // A future from std::async blocks in its destructor until the task ends. Declared before
  // `keyring`, it is destroyed after it.
  std::future<framework::Status> saving;  // outlives the hold: a failed step lets the write go first
  keyring_test::HeldKeyringWrite keyring;
  // Made before the hold is set up, while the keyring still answers normally.
  const std::string refusing = keyring.locked_collection();
  ASSERT_FALSE(refusing.empty());

  // The first write lands in the default collection; while the second is
  // held back, "default" turns to a locked collection, which refuses it.
  keyring.hold(2);
  testing::internal::CaptureStdout();
  // Runs on another thread because save_tokens() blocks while its second write is held, and this
  // thread has to change the alias meanwhile.
  saving = std::async(std::launch::async, [&] { return auth::save_tokens(*app_, "new-a", "new-r"); });
  ASSERT_TRUE(keyring.wait_held());
  // Must happen between wait_held() and release(). Earlier, the first write would meet the locked
  // collection too; later, the second could still land in the good one.
  keyring.set_default_alias(refusing);
  keyring.release();
  auto saved = saving.get();
  const std::string lines = testing::internal::GetCapturedStdout();
  // Put back before the assertions, so that an early exit does not skip it and the keyring reads
  // below find the usual default collection.
  keyring.set_default_alias(keyring.default_collection());

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not access OS credential store: Cannot create an item in a locked collection");
  // The success line must not appear when only one of the two writes went through.
  EXPECT_EQ(lines, "");
  // The access token written first is gone again, and the earlier one with
  // it; the refresh token was never replaced; memory is as it was.
  EXPECT_EQ(Persistence::keyring(auth::kAccessTokenAccount), std::nullopt);
  // The class name is needed because the local `keyring` hides the fixture's function.
  EXPECT_EQ(Persistence::keyring(auth::kRefreshTokenAccount), "earlier-r");
  EXPECT_EQ(auth::get_auth_state().access_token, "earlier-a");
  EXPECT_EQ(auth::get_auth_state().refresh_token, "earlier-r");
}

TEST_F(Persistence, StrayTokenKeysInTheStoreAreRemovedUnread) {
  write_store(R"({"accessToken":"stray-A","refreshToken":"stray-R","user":{"id":"u-1","email":"a@b.c"}})");
  auto state = load();
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(state->user);
  EXPECT_EQ(state->user->email, "a@b.c");
  EXPECT_FALSE(auth::is_logged_in());
  // The user keeps just its two keys. Loading removes the stray tokens but does not rewrite the
  // record with nulls for the absent fields, as save_user() does.
  EXPECT_EQ(store_json(), json::parse(R"({"user":{"id":"u-1","email":"a@b.c"}})"));
  // The stray token was dropped, not moved into the keyring.
  EXPECT_EQ(keyring(auth::kAccessTokenAccount), std::nullopt);

  // A token save clears them too.
  write_store(R"({"refreshToken":"stray-R"})");
  // An application hands back the store it has already opened, so a new one is needed for the
  // rewritten file to be read.
  restart();
  ASSERT_TRUE(auth::save_tokens(*app_, "a", "r"));
  EXPECT_EQ(store_json(), json::object());
}

TEST_F(Persistence, UserRecordInTheStoreFile) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(auth::save_user(*app_, user("a@b.c")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Auth] User saved: a@b.c\n");
  // Absent optional fields are written as explicit nulls, and the keys have a fixed order.
  EXPECT_EQ(framework::dump(store_json()), R"({"user":{"id":"u-1","email":"a@b.c","name":null,"profileImage":null}})");

  // A user without tokens loads signed out, with the user.
  auth::update_global_auth_state({});
  restart();
  auto state = load();
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->user);
  EXPECT_EQ(state->user->email, "a@b.c");
  EXPECT_FALSE(auth::is_logged_in());

  // An unusable record is no user, without a word, and stays in the file.
  write_store(R"({"user":{"id":"u-1"}})");
  restart();
  state = load();
  // The record lacks an email, yet the load succeeds: a bad record costs the user, not the whole
  // load.
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(state->user);
  EXPECT_TRUE(store_json().contains("user"));
}

TEST_F(Persistence, ClearAuthForgetsEverything) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(auth::clear_auth(*app_));  // nothing stored: missing entries count as deleted
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Auth] Auth data cleared\n");

  ASSERT_TRUE(auth::save_tokens(*app_, "a", "r"));
  ASSERT_TRUE(auth::save_user(*app_, user("a@b.c")));
  // Styles and the selection live in the auth state too, so they are filled here to show that
  // clearing resets them along with the account.
  auth::set_styles({auth::Style{"s", "S", "p", {}, {}, {}, false, false}});
  auth::set_selected_style("s");
  ASSERT_TRUE(auth::clear_auth(*app_));
  EXPECT_EQ(framework::dump(auth::to_json(auth::get_auth_state())),
            R"({"user":null,"access_token":null,"refresh_token":null,"styles":[],"selected_style_id":null})");
  EXPECT_EQ(keyring(auth::kAccessTokenAccount), std::nullopt);
  EXPECT_EQ(keyring(auth::kRefreshTokenAccount), std::nullopt);
  // The file remains as an empty object; clearing does not delete it.
  EXPECT_EQ(store_json(), json::object());
}

// The text breaks off in the middle of the record. The load still succeeds, with no user and a
// warning on stderr, and the same application can then save and clear without a restart.
TEST_F(Persistence, DamagedStoreFileStillLetsTheUserSignInAndOut) {
  write_store("{\"user\": {\"id\": ");
  testing::internal::CaptureStderr();
  auto state = load();
  const std::string warning = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(state->user);
  EXPECT_NE(warning.find("auth.json.damaged-"), std::string::npos) << warning;

  ASSERT_TRUE(auth::save_user(*app_, user("a@b.c")));
  EXPECT_EQ(store_json()["user"]["email"], "a@b.c");
  ASSERT_TRUE(auth::clear_auth(*app_));
  EXPECT_EQ(store_json(), json::object());
}

TEST_F(Persistence, StoreFailuresLeaveMemoryAsItWas) {
  ASSERT_TRUE(auth::save_tokens(*app_, "a", "r"));
  ASSERT_TRUE(auth::save_user(*app_, user("a@b.c")));
  fs::remove(file());
  // A directory under the file's own name makes reading fail as well, which the load at the end
  // relies on.
  fs::create_directories(file());  // every later write of the file fails

  auto saved = auth::save_user(*app_, user("other@b.c"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save store file: ")) << saved.error();
  // Still the earlier address, so memory is updated only after the file has been saved.
  EXPECT_EQ(auth::get_auth_state().user->email, "a@b.c");

  // The keyring goes first; a failing store save keeps memory signed in and
  // reports only the store's text.
  auto cleared = auth::clear_auth(*app_);
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().starts_with("Failed to save store file: ")) << cleared.error();
  EXPECT_TRUE(auth::is_logged_in());
  // The half-done state in full: the keyring entry is gone while memory still says signed in.
  EXPECT_EQ(keyring(auth::kAccessTokenAccount), std::nullopt);

  restart();
  auto state = load();
  // Unlike damaged content, which is set aside with a warning, a file that cannot be read makes
  // the load itself fail.
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("Failed to read store file: ")) << state.error();
  EXPECT_TRUE(auth::is_logged_in());  // memory untouched by a load that could not open the store
}

TEST_F(Persistence, StoreComponentHandsBackTheOpenStore) {
  auto* component = app_->component<framework::components::Store>();
  auto first = component->open(*app_, "auth.json");
  auto second = component->open(*app_, "auth.json");
  ASSERT_TRUE(first && second);
  // The same pointer, so both callers work on one set of values instead of two copies that could
  // overwrite each other's saves.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->path(), file());
  // Names that are empty, are ".." or contain a slash are refused, which keeps a store from lying
  // outside the data directory.
  for (const char* bad : {"", "..", "../auth.json", "a/b"}) EXPECT_FALSE(component->open(*app_, bad)) << bad;
}

}  // namespace
