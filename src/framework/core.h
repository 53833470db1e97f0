// Small vocabulary shared by the whole program: JSON, results, GLib ownership
// and the UI-thread check. Safe to include from any subsystem.
#pragma once

#include <glib-object.h>

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

// Records keep their declared key order on the wire.
using json = nlohmann::ordered_json;

// Errors cross every API as human-readable text that goes unchanged to the page.
template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;
inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Compact JSON; invalid UTF-8 (a command-line byte, a device name) is replaced
// instead of throwing.
inline std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Deepest nesting of arrays and objects that text from outside may have. Our
// records need four levels; copying, printing and comparing a value recurse
// once per level, so a deeper text could only serve to exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses JSON text that comes from outside the process (a file, the page,
// another program): none when it is not JSON or nests deeper than
// `max_depth`. A lone UTF-16 surrogate escape ("\ud83d" without its pair, as
// JSON.stringify writes half an emoji) reads as U+FFFD instead of failing the
// whole text.
std::optional<json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Owning pointer for GObjects and other GLib handles.
template <class T>
struct GObjectDeleter {
  void operator()(T* p) const { if (p) g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;
template <class T>
GObjectPtr<T> adopt(T* p) { return GObjectPtr<T>(p); }

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { if (e) g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Collects a GError out-parameter: `GErrorOut err; f(..., err.out()); if (err) ...`.
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() { if (error_) g_error_free(error_); }
  GError** out() { return &error_; }
  // Frees the error so that the out-parameter can be used again.
  void clear() { g_clear_error(&error_); }
  explicit operator bool() const { return error_ != nullptr; }
  GError* get() const { return error_; }
  std::string message() const { return error_ ? error_->message : std::string(); }

 private:
  GError* error_ = nullptr;
};

// True on the thread that runs the program's GLib main loop (the UI thread).
bool on_ui_thread();

// Writes all of `data` to `fd`, retrying interrupted and short writes; false
// on the first error.
bool write_all(int fd, std::string_view data);

// One whole line on standard output / standard error, written with a single
// write so that lines of concurrent threads never interleave.
void out(std::string_view line);
void err(std::string_view line);

// The process's arguments, program path first.
std::vector<std::string> process_args();

}  // namespace framework
