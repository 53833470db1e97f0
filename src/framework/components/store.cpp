#include "framework/components/store.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Moves `file` to damaged_name(file): the name it has now, or why it could not be moved.
Result<std::string> set_aside(const std::string& file) {
  std::string aside = damaged_name(file);
  if (g_rename(file.c_str(), aside.c_str()) != 0) return fail(g_strerror(errno));
  return aside;
}

// What stands at `path` when it is not a regular file, as the message names it.
std::string kind_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

// Reads at most `cap` bytes of the open regular file; none when it holds
// more (it may have grown since it was measured).
Result<std::optional<std::string>> read_capped(int fd, std::size_t cap) {
  std::string data;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(g_strerror(errno));
    if (n == 0) return std::optional<std::string>(std::move(data));
    if (data.size() + std::size_t(n) > cap) return std::optional<std::string>();
    data.append(chunk, std::size_t(n));
  }
}

}  // namespace

Result<std::shared_ptr<KeyValueStore>> KeyValueStore::open_file(std::string path) {
  std::shared_ptr<KeyValueStore> store(new KeyValueStore(std::move(path)));
  const std::string& file = store->path_;

  // Without blocking: a FIFO with no writer would hold the open (and the
  // start) for good, and only a regular file is read at all: a link to
  // /dev/zero never ends.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return store;
    return fail("Failed to read store file: " + file + ": " + g_strerror(e));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    return fail("Failed to read store file: " + file + ": " + g_strerror(e));
  }
  // The name itself: a link is judged by what it points at but set aside by itself.
  struct stat own {};
  const bool link = ::lstat(file.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  const std::string too_large = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
  std::string why;  // set when the file is not one this store reads
  std::optional<std::string> contents;
  if (!S_ISREG(st.st_mode)) {
    why = (link ? "a link to " : "") + kind_of(st) + ", not a regular file";
  } else if (std::uint64_t(st.st_size) > kMaxFileBytes) {
    why = too_large;
  } else {
    auto read = read_capped(fd, kMaxFileBytes);
    if (!read) return fail("Failed to read store file: " + file + ": " + read.error());
    if (!*read) why = too_large;
    contents = std::move(*read);
  }
  if (!why.empty()) {
    // Only what a rename takes away without touching anything else goes
    // aside: an oversized file, or a link (the name, not what it points at).
    // A FIFO, a device or a directory under our name is left alone.
    std::string outcome = "; it was left where it is";
    if (link || S_ISREG(st.st_mode)) {
      auto aside = set_aside(file);
      outcome = aside ? "; it was moved to " + *aside : "; it could not be moved aside: " + aside.error();
    }
    return fail("Failed to read store file: " + file + " is " + why + outcome);
  }

  auto parsed = parse_json(*contents);
  if (parsed && parsed->is_object()) {
    store->data_ = std::move(*parsed);
    return store;
  }

  // Left in place, a damaged file would make every later save overwrite it
  // silently or, worse, keep the user from ever signing out (or, nested too
  // deep, from ever starting); keep it for inspection and start empty. The
  // content is not echoed: it may hold account data.
  auto aside = set_aside(file);
  if (!aside) return fail("Failed to set aside unreadable store file " + file + ": " + aside.error());
  err("[Store] " + file + " is not a JSON object this program can read; moved it to " + *aside + " and started empty");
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
