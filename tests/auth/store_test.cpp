// The key-value store file: round trips, damaged files set aside, I/O errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/components/store.h"

namespace fs = std::filesystem;
using framework::components::KeyValueStore;
using framework::json;

namespace {

// Exercises the store on a real file in a fresh temporary directory per test. The path lies in a
// "data" subdirectory that does not exist at first, so saving has to create it. Tests change the
// disk behind the store's back, then open or save and look at both the result and the files left
// behind. Two kinds of trouble are kept apart: bad content is renamed aside and the store opens
// empty, while a failing read or write is returned as an error.
class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the X's in place, so this has to be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/zolan-store-XXXXXX";
    root_ = mkdtemp(tmpl);
    path_ = root_ + "/data/auth.json";
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& content) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << content;
  }
  // A missing file reads as empty text. Binary mode on both sides keeps the bytes exact for the
  // comparison with the set-aside copy.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The parent directory must exist, since the iterator throws otherwise.
  std::vector<fs::path> damaged() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path()))
      if (e.path().filename().string().starts_with("auth.json.damaged-")) out.push_back(e.path());
    return out;
  }
  std::string root_, path_;
};

TEST_F(StoreFile, SavedValuesComeBackPrivately) {
  auto store = KeyValueStore::open_file(path_);
  ASSERT_TRUE(store) << store.error();
  // Opening a path with no file behind it succeeds and gives an empty store.
  EXPECT_FALSE((*store)->has("user"));
  (*store)->set("user", json{{"id", "u1"}, {"email", "\u00e9@x"}});
  (*store)->set("gone", 1);
  (*store)->erase("gone");
  ASSERT_TRUE((*store)->save());

  // A second store on the same path sees only what save() wrote, so the values must have gone
  // through the file.
  auto again = KeyValueStore::open_file(path_);
  ASSERT_TRUE(again);
  EXPECT_EQ(framework::dump(*(*again)->get("user")), R"({"id":"u1","email":"é@x"})");
  EXPECT_FALSE((*again)->has("gone"));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask keeps the permission bits: read and write for the owner on the file, and below the
  // same plus search on the directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(fs::path(path_).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing but the file itself is left behind by the save.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path_).parent_path()), fs::directory_iterator()), 1);
}

TEST_F(StoreFile, DamagedFileIsSetAsideAndTheStoreStartsEmpty) {
  // Besides broken JSON, this covers valid JSON that is not an object, an empty file and invalid
  // UTF-8 inside a string.
  const std::string contents[] = {"{\"user\": {\"id\": \"secret-marker\"", "[1, 2]", "\"text\"", "",
                                  "{\"user\": \"\xff secret-marker\"}",
                                  // Valid JSON, but deep enough to exhaust the stack of whatever walks it.
                                  "{\"user\": " + std::string(200000, '[') + std::string(200000, ']') + "}"};
  for (const auto& content : contents) {
    // Cut to 80 characters because the nested entry is over 400,000 long.
    SCOPED_TRACE(content.substr(0, 80));
    // Removes the copy set aside in the round before, so that the count of exactly one holds for
    // each round.
    fs::remove_all(fs::path(path_).parent_path());
    write(content);
    testing::internal::CaptureStderr();
    auto store = KeyValueStore::open_file(path_);
    const std::string line = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE((*store)->has("user"));
    auto aside = damaged();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read(aside[0]), content);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_NE(line.find(aside[0].string()), std::string::npos) << line;
    // The warning names the set-aside file but must not quote its content, which could be private.
    EXPECT_EQ(line.find("secret-marker"), std::string::npos) << line;

    // The next save writes a sound file again.
    (*store)->set("user", json{{"id", "u2"}});
    ASSERT_TRUE((*store)->save());
    EXPECT_TRUE(json::parse(read(path_)).is_object());
  }
}

TEST_F(StoreFile, InputOutputErrorsFail) {
  fs::create_directories(path_);  // a directory where the file should be
  auto unreadable = KeyValueStore::open_file(path_);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Failed to read store file: ")) << unreadable.error();
  // A path that cannot be read is no damaged file, so nothing is renamed.
  EXPECT_TRUE(damaged().empty());

  fs::remove_all(path_);
  auto store = KeyValueStore::open_file(path_);
  ASSERT_TRUE(store) << store.error();
  fs::create_directories(path_);  // the rename over it must fail
  auto saved = (*store)->save();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save store file: ")) << saved.error();

  fs::remove_all(root_ + "/data");
  std::ofstream(root_ + "/data") << "a file, not a directory";
  // The store opened earlier is still used: it creates the directory at each save, and here a
  // plain file already has that name.
  saved = (*store)->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to create store directory " + root_ + "/data: Not a directory");
}

}  // namespace
