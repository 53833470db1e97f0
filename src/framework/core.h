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

// ---- GLib ownership
// Everything the program gets from GLib, GTK, WebKit or GIO that it must
// release is held by one of these from the moment it arrives, so no path
// (an early return, an exception, a forgotten line) can leak it.

// Owning pointer for GObjects: adopt() takes over a full reference (a
// *_new or *_finish result); sink() takes a reference of our own on a
// floating object (a fresh GtkWidget) or on a borrowed one.
template <class T>
struct GObjectDeleter {
  void operator()(T* p) const { if (p) g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;
template <class T>
GObjectPtr<T> adopt(T* p) { return GObjectPtr<T>(p); }
template <class T>
GObjectPtr<T> sink(T* p) { return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr); }

// Owning pointer for any other handle with a release function of its own:
// GlibPtr<GBytes, g_bytes_unref>.
template <class T, auto Release>
struct GlibDeleter {
  void operator()(T* p) const { if (p) Release(p); }
};
template <class T, auto Release>
using GlibPtr = std::unique_ptr<T, GlibDeleter<T, Release>>;

using BytesPtr = GlibPtr<GBytes, g_bytes_unref>;
using UriPtr = GlibPtr<GUri, g_uri_unref>;
using HashTablePtr = GlibPtr<GHashTable, g_hash_table_unref>;
using KeyFilePtr = GlibPtr<GKeyFile, g_key_file_unref>;
using DateTimePtr = GlibPtr<GDateTime, g_date_time_unref>;
using MainContextPtr = GlibPtr<GMainContext, g_main_context_unref>;
using MainLoopPtr = GlibPtr<GMainLoop, g_main_loop_unref>;
using StrvPtr = GlibPtr<gchar*, g_strfreev>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { if (e) g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A source of ours: detached from its context and released together, also
// from inside its own callback.
struct SourceDestroyer {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroyer>;

// Owning pointer for a GVariant. Whatever it is given becomes one full
// reference of its own: a floating value (g_variant_new_*, a dict's or a
// builder's end) is sunk, a full one (a *_finish or *_call_sync result,
// g_variant_get_child_value, g_variant_lookup_value) is taken over as it is.
// A value passed on with get() therefore stays ours whether the callee sinks
// it (GDBus calls, g_variant_new's "@" and "v") or only borrows it
// (webkit_web_view_call_async_javascript_function), and goes with the pointer.
class VariantPtr {
 public:
  VariantPtr() = default;
  explicit VariantPtr(GVariant* value) : value_(take(value)) {}
  VariantPtr(VariantPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  VariantPtr& operator=(VariantPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, nullptr));
    return *this;
  }
  VariantPtr(const VariantPtr&) = delete;
  VariantPtr& operator=(const VariantPtr&) = delete;
  ~VariantPtr() { reset(); }

  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  void reset(GVariant* value = nullptr) {
    if (GVariant* old = std::exchange(value_, take(value))) g_variant_unref(old);
  }

 private:
  static GVariant* take(GVariant* value) { return value ? g_variant_take_ref(value) : nullptr; }
  GVariant* value_ = nullptr;
};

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
