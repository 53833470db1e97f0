// The key-value store: named JSON files in the application's data directory
// ($XDG_DATA_HOME/<identifier>/<name>), each one JSON object kept in memory
// and written back whole by save(). UI thread only.
//
// A save replaces the file atomically (a temporary file renamed over it), so
// a crash mid-write leaves the previous content. A file that exists but is
// not a JSON object (or nests deeper than kMaxJsonDepth) is set aside as
// "<name>.damaged-<time>" and the store starts empty, with a line on
// standard error. What is not a regular file of at most kMaxFileBytes is
// never read: open() fails with "Failed to read store file: ..." saying what
// stands there, after moving an oversized file or a link aside (a FIFO, a
// device or a directory stays where it is). Other input/output errors make
// open() fail too.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace framework::components {

class KeyValueStore {
 public:
  // A store holds a handful of small records; a file past this is not ours.
  static constexpr std::size_t kMaxFileBytes = std::size_t(16) << 20;

  // Reads `path` (absent means empty); a file of other content is set aside.
  static Result<std::shared_ptr<KeyValueStore>> open_file(std::string path);

  const std::string& path() const { return path_; }
  bool has(std::string_view key) const { return data_.contains(key); }
  // A copy of the value, or none.
  std::optional<json> get(std::string_view key) const;
  void set(const std::string& key, json value) { data_[key] = std::move(value); }
  void erase(std::string_view key);
  // Writes the whole store (creating the directory, mode 0700; the file 0600).
  Status save() const;

 private:
  explicit KeyValueStore(std::string path) : path_(std::move(path)) {}
  std::string path_;
  json data_ = json::object();
};

class Store final : public Component {
 public:
  std::string_view name() const override { return "store"; }

  // The store for `name` (a plain file name); later calls with the same name
  // hand back the instance already open.
  Result<std::shared_ptr<KeyValueStore>> open(App& app, const std::string& name);

  // $XDG_DATA_HOME/<identifier>.
  static std::string data_dir(const App& app);

 private:
  std::map<std::string, std::shared_ptr<KeyValueStore>, std::less<>> open_;
};

}  // namespace framework::components
