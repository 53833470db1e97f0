#include "framework/components/store.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "framework/context.h"

namespace framework::components {

namespace {

// "<path>.damaged-20261221T141643", with "-2", "-3" ... when that name is taken.
std::string damaged_name(const std::string& path) {
  DateTimePtr now(g_date_time_new_now_local());
  GCharPtr stamp(g_date_time_format(now.get(), "%Y%m%dT%H%M%S"));
  const std::string base = path + ".damaged-" + stamp.get();
  std::string candidate = base;
  for (int n = 2; g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS); ++n) candidate = base + "-" + std::to_string(n);
  return candidate;
}

}  // namespace

Result<std::shared_ptr<KeyValueStore>> KeyValueStore::open_file(std::string path) {
  std::shared_ptr<KeyValueStore> store(new KeyValueStore(std::move(path)));
  const std::string& file = store->path_;

  gchar* contents = nullptr;
  gsize length = 0;
  GErrorOut error;
  if (!g_file_get_contents(file.c_str(), &contents, &length, error.out())) {
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return store;
    return fail("Failed to read store file: " + error.message());
  }
  GCharPtr owned(contents);

  auto parsed = parse_json(std::string_view(contents, length));
  if (parsed && parsed->is_object()) {
    store->data_ = std::move(*parsed);
    return store;
  }

  // Left in place, a damaged file would make every later save overwrite it
  // silently or, worse, keep the user from ever signing out (or, nested too
  // deep, from ever starting); keep it for inspection and start empty. The
  // content is not echoed: it may hold account data.
  const std::string aside = damaged_name(file);
  if (g_rename(file.c_str(), aside.c_str()) != 0) {
    const int e = errno;
    return fail("Failed to set aside unreadable store file " + file + ": " + g_strerror(e));
  }
  err("[Store] " + file + " is not a JSON object this program can read; moved it to " + aside + " and started empty");
  return store;
}

std::optional<json> KeyValueStore::get(std::string_view key) const {
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void KeyValueStore::erase(std::string_view key) {
  auto it = data_.find(key);
  if (it != data_.end()) data_.erase(it);
}

Status KeyValueStore::save() const {
  GCharPtr dir(g_path_get_dirname(path_.c_str()));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) {
    const int e = errno;
    return fail("Failed to create store directory " + std::string(dir.get()) + ": " + g_strerror(e));
  }
  const std::string text = data_.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  GErrorOut error;
  // Written to a temporary file, synced and renamed over the old one: a crash
  // mid-write leaves either the old or the new content, never a torn file.
  if (!g_file_set_contents_full(path_.c_str(), text.data(), gssize(text.size()),
                                GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                0600, error.out()))
    return fail("Failed to save store file: " + error.message());
  return {};
}

std::string Store::data_dir(const App& app) {
  GCharPtr dir(g_build_filename(g_get_user_data_dir(), app.context().identifier.c_str(), nullptr));
  return dir.get();
}

Result<std::shared_ptr<KeyValueStore>> Store::open(App& app, const std::string& name) {
  if (auto it = open_.find(name); it != open_.end()) return it->second;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return fail("Invalid store name: " + name);
  GCharPtr path(g_build_filename(data_dir(app).c_str(), name.c_str(), nullptr));
  auto store = KeyValueStore::open_file(path.get());
  if (!store) return store;
  open_.emplace(name, *store);
  return store;
}

}  // namespace framework::components
