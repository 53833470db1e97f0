// The store file "auth.json" as the next start finds it: opened, the user
// record read from it, saved and opened again.
#include <glib.h>
#include <glib/gstdio.h>

#include "auth/auth.h"
#include "framework/components/store.h"
#include "fuzz.h"

using framework::components::KeyValueStore;

namespace {

// Created on the first call and reused for the life of the process, so successive inputs share one
// directory and have to empty it first.
const std::string& directory() {
  static const std::string dir = [] {
    framework::GCharPtr made(g_dir_make_tmp("zolan-fuzz-store-XXXXXX", nullptr));
    fuzz::check(made != nullptr, "a temporary directory");
    return std::string(made.get());
  }();
  return dir;
}

// Empties the directory: the file and whatever was set aside.
void clear() {
  // Returns quietly if the directory cannot be opened; g_dir_read_name leaves out "." and "..", so
  // those are not passed to g_remove.
  GDir* dir = g_dir_open(directory().c_str(), 0, nullptr);
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir)) g_remove((directory() + "/" + name).c_str());
  g_dir_close(dir);
}

// An unreadable directory counts as zero files, which fails the check for exactly one below.
std::size_t files() {
  std::size_t n = 0;
  GDir* dir = g_dir_open(directory().c_str(), 0, nullptr);
  while (dir && g_dir_read_name(dir)) ++n;
  if (dir) g_dir_close(dir);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Must come first: a file set aside by an earlier input would push the count past one.
  clear();
  const std::string path = directory() + "/auth.json";
  fuzz::check(g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(data), gssize(size), nullptr), "written");

  auto store = KeyValueStore::open_file(path);
  fuzz::check(store.has_value(), "only input/output errors fail the open");
  // Has to be read before the save, which puts a file at this path again and would hide that the
  // damaged one was moved.
  const bool kept = g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
  // One file covers both outcomes: still at its path, or under another name in the same directory.
  fuzz::check(files() == 1, "the file is either kept or set aside, never lost");
  if (!kept) fuzz::check(!(*store)->has("user"), "a damaged file starts an empty store");

  if (auto user = (*store)->get("user"); user && (user->is_object() || user->is_array())) (void)auth::user_from_json(*user);

  fuzz::check((*store)->save().has_value(), "the store saves");
  auto again = KeyValueStore::open_file(path);
  fuzz::check(again && g_file_test(path.c_str(), G_FILE_TEST_EXISTS), "what was saved opens again");
  // Also holds when neither store has a user record.
  fuzz::check((*again)->get("user") == (*store)->get("user"), "the user record survives a save");
  return 0;
}
