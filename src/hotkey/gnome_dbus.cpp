// GNOME Wayland hotkey: the custom keybinding in GNOME's settings (through the
// gsettings program) and the session-bus service its command calls.
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "hotkey/hotkey.h"

using framework::fail;
using framework::Result;
using framework::Status;

namespace hotkey::gnome_dbus {

namespace {

constexpr const char* kListKey = "custom-keybindings";
constexpr const char* kListReadContext = "gsettings custom-keybinding list read";

using framework::BytesPtr;
using framework::VariantPtr;

// Output as UTF-8 (invalid sequences replaced), without surrounding white space.
std::string decode_trimmed(GBytes* bytes) {
  // GBytes data carries no terminating NUL, so its size goes along to g_utf8_make_valid, which
  // returns a terminated copy. Null or empty output gives an empty string.
  gsize size = 0;
  const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  if (!data || size == 0) return {};
  framework::GCharPtr valid(g_utf8_make_valid(data, gssize(size)));
  const char* begin = valid.get();
  const char* end = begin + std::char_traits<char>::length(begin);
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back a whole character at a time, so a multi-byte one is never cut. The output
    // "'<Control>grave'\n" loses its newline here but keeps its quotes.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

// gsettings prints string values in single quotes.
std::string strip_single_quotes(std::string text) {
  // Quotes are cut from both ends only, and inner ones stay. For "'<Control>grave'" first is 1 and
  // last is 14, which leaves the 14 characters <Control>grave. The text "''" has nothing but
  // quotes and gives an empty string.
  std::size_t first = text.find_first_not_of('\'');
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of('\'');
  return text.substr(first, last - first + 1);
}

// An unset variable and one that is not valid UTF-8 both give an empty string, which
// is_gnome_wayland then treats as no match.
std::string env_lower(const char* name) {
  const char* value = g_getenv(name);
  if (!value || !g_utf8_validate(value, -1, nullptr)) return {};
  framework::GCharPtr lower(g_utf8_strdown(value, -1));
  return lower.get();
}

Result<std::vector<std::string>> read_gsettings_paths() {
  auto text = run_gsettings({"get", MEDIA_KEYS_SCHEMA, kListKey}, kListReadContext);
  if (!text) return fail(text.error());
  auto paths = parse_path_list(*text);
  if (!paths) return fail(std::string(kListReadContext) + " gave an unreadable list: " + paths.error());
  return paths;
}

Status reset_shortcut_property(const char* key) {
  auto r = run_gsettings({"reset", SHORTCUT_SCHEMA_PATH, key}, std::string("gsettings shortcut ") + key + " reset");
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

// ---------------------------------------------------------------- gsettings

Result<std::string> run_gsettings(const std::vector<std::string>& args, std::string_view context) {
  // argv borrows the characters of args, so args must outlive the spawn. No shell is involved: an
  // argument with spaces, such as SHORTCUT_COMMAND, arrives whole without quoting.
  std::vector<const char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back("gsettings");
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  framework::GErrorOut error;
  // A bare program name makes GSubprocess search PATH at every start.
  auto proc = framework::adopt(g_subprocess_newv(
      argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), error.out()));
  if (!proc) return fail(std::string(context) + " failed to start: " + error.message());

  GBytes* out_raw = nullptr;
  GBytes* err_raw = nullptr;
  // Drains both pipes together and waits for the exit. Reading one after the other could hang once
  // gsettings filled the pipe nobody was reading.
  bool communicated = g_subprocess_communicate(proc.get(), nullptr, nullptr, &out_raw, &err_raw, error.out());
  BytesPtr out(out_raw), err(err_raw);
  if (!communicated) return fail(std::string(context) + " failed: " + error.message());
  // The exit status can be asked for only once the process has ended, which the exchange above
  // ensures. On failure, what gsettings wrote to stderr becomes the error text.
  if (!g_subprocess_get_successful(proc.get())) return fail(std::string(context) + " failed: " + decode_trimmed(err.get()));
  return decode_trimmed(out.get());
}

// The desktop variable may be a colon-separated list, so a substring is enough: "ubuntu:GNOME"
// matches. The session type has to equal "wayland" apart from case.
bool is_gnome_wayland() {
  return env_lower("XDG_CURRENT_DESKTOP").find("gnome") != std::string::npos &&
         env_lower("XDG_SESSION_TYPE") == "wayland";
}

Result<std::string> accelerator_to_gsettings(std::string_view accelerator) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTable{{
      {"Ctrl+`", "<Control>grave"},
      {"Ctrl+Alt+V", "<Control><Alt>v"},
      {"Super+Alt+V", "<Super><Alt>v"},
      {"Ctrl+Shift+V", "<Control><Shift>v"},
      {"Ctrl+Alt+Space", "<Control><Alt>space"},
  }};
  // The match is exact, including case and key order: "Ctrl+Alt+V" gives "<Control><Alt>v", while
  // "Alt+Ctrl+V" is an error.
  for (const auto& [page, gnome] : kTable)
    if (page == accelerator) return std::string(gnome);
  return fail("Unsupported GNOME shortcut accelerator: " + std::string(accelerator));
}

// The list is GLib's text form of a string array ("@as []", "['/a/', \"/b'c/\"]").
// Parsing it as such keeps other keybindings whose paths hold a quote intact.
Result<std::vector<std::string>> parse_path_list(std::string_view text) {
  // GLib's parser takes UTF-8 only: given other bytes inside a string it
  // fails with a critical warning and without an error.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return fail("the list is not UTF-8 text");
  framework::GErrorOut error;
  VariantPtr list(g_variant_parse(G_VARIANT_TYPE_STRING_ARRAY, text.data(), text.data() + text.size(), nullptr, error.out()));
  if (!list) return fail(error.message());
  gsize n = 0;
  // The strings are the list's own; only the array is ours.
  std::unique_ptr<const gchar*, framework::GFreeDeleter> items(g_variant_get_strv(list.get(), &n));
  return std::vector<std::string>(items.get(), items.get() + n);
}

std::string print_path_list(const std::vector<std::string>& paths) {
  std::vector<const char*> items;
  items.reserve(paths.size());
  for (const auto& p : paths) items.push_back(p.c_str());
  VariantPtr list(g_variant_new_strv(items.data(), gssize(items.size())));
  framework::GCharPtr text(g_variant_print(list.get(), FALSE));
  return text.get();
}

// Three outcomes: an error when gsettings fails, an empty optional when the stored binding is
// "''", otherwise the binding without its quotes. Callers test the Result first and the optional
// second.
Result<std::optional<std::string>> current_binding() {
  auto text = run_gsettings({"get", SHORTCUT_SCHEMA_PATH, "binding"}, "gsettings shortcut binding read");
  if (!text) return fail(text.error());
  std::string binding = strip_single_quotes(std::move(*text));
  if (binding.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(binding));
}

Status write_gsettings_paths(const std::vector<std::string>& paths) {
  auto r = run_gsettings({"set", MEDIA_KEYS_SCHEMA, kListKey, print_path_list(paths)},
                         "gsettings custom-keybinding list update");
  if (!r) return fail(r.error());
  return {};
}

// Reads the list, appends our path and writes the whole list back, so other keybindings keep their
// place: ['/a/'] becomes '/a/' followed by SHORTCUT_PATH. If the path is already listed nothing is
// written, which avoids duplicates.
Status ensure_shortcut_path() {
  auto paths = read_gsettings_paths();
  if (!paths) return fail(paths.error());
  for (const auto& p : *paths)
    if (p == SHORTCUT_PATH) return {};
  paths->emplace_back(SHORTCUT_PATH);
  return write_gsettings_paths(*paths);
}

Status set_shortcut_property(std::string_view key, std::string_view value) {
  auto r = run_gsettings({"set", SHORTCUT_SCHEMA_PATH, std::string(key), std::string(value)},
                         "gsettings shortcut " + std::string(key) + " update");
  if (!r) return fail(r.error());
  return {};
}

// A false value means a successful check that found no match; a failed gsettings read or an
// accelerator outside the table is an error. Outside GNOME Wayland the answer is false before the
// accelerator is even looked at.
Result<bool> is_shortcut_registered(std::string_view accelerator) {
  if (!is_gnome_wayland()) return false;
  auto expected = accelerator_to_gsettings(accelerator);
  if (!expected) return fail(expected.error());
  auto command = run_gsettings({"get", SHORTCUT_SCHEMA_PATH, "command"}, "gsettings shortcut command read");
  if (!command) return fail(command.error());
  auto paths = read_gsettings_paths();
  if (!paths) return fail(paths.error());
  if (std::find(paths->begin(), paths->end(), SHORTCUT_PATH) == paths->end()) return false;
  auto binding = current_binding();
  if (!binding) return fail(binding.error());
  // The first star opens the Result and the second the optional, so an unset binding counts as not
  // registered.
  if (!*binding || **binding != *expected) return false;
  return strip_single_quotes(std::move(*command)) == SHORTCUT_COMMAND;
}

Status remove_gsettings_shortcut(std::optional<std::string_view> accelerator) {
  if (!is_gnome_wayland()) return {};
  if (accelerator) {
    auto expected = accelerator_to_gsettings(*accelerator);
    if (!expected) return fail(expected.error());
    auto binding = current_binding();
    if (!binding) return fail(binding.error());
    // Someone else's binding now: it is not ours to remove.
    if (!*binding || **binding != *expected) return {};
  }
  // The entry leaves the list before its keys are reset, so GNOME stops using it first. A failure
  // returns at once and leaves the later steps undone; calling again repeats them all, since
  // erasing an absent path and resetting a default key do no harm.
  auto paths = read_gsettings_paths();
  if (!paths) return fail(paths.error());
  std::erase(*paths, std::string(SHORTCUT_PATH));
  if (auto s = write_gsettings_paths(*paths); !s) return s;
  for (const char* key : {"binding", "command", "name"})
    if (auto s = reset_shortcut_property(key); !s) return s;
  return {};
}

// ---------------------------------------------------------------- the ToggleDictation service

namespace {

// Limits how long a task may wait for the UI thread to begin it, not how long it may run.
constexpr auto kUiWait = std::chrono::seconds(10);

// Served at OBJECT_PATH; lives as long as the registration (until exit).
class ZolanInterface {
 public:
  explicit ZolanInterface(framework::App& app) : app_(app) {}

  // Each invocation must be answered exactly once, because the return functions consume it. The
  // unknown-method branch therefore returns straight after its error.
  void call(const gchar* method, GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "ToggleDictation") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "No such method “%s”", method);
      return;
    }
    framework::out("[GnomeDbus] ToggleDictation called via D-Bus");
    (void)app_.emit("toggle-dictation", nullptr);
    // GDBus sends nothing back when the caller asked for no reply (dbus-send without --print-reply).
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

 private:
  framework::App& app_;
};

GDBusInterfaceInfo* zolan_interface_info() {
  // Parsed once and kept for the life of the process, since the returned pointer reaches into the
  // node and would dangle if the node were freed.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='com.talvoro.zolan'><method name='ToggleDictation'/></interface></node>", nullptr);
  return node->interfaces[0];
}

const GDBusInterfaceVTable kZolanVTable = {
    +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
        GDBusMethodInvocation* invocation, gpointer self) {
      // The caller is GLib's C code, which an exception must not unwind through. The error goes
      // out through "%s" so that a percent sign in its text is not taken as a format.
      try {
        static_cast<ZolanInterface*>(self)->call(method, invocation);
      } catch (const std::exception& e) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s", e.what());
      }
    },
    nullptr,
    nullptr,
    {nullptr},
};

// DBUS_CONNECTION: the connection serving ZolanInterface, set once.
struct DbusConnectionCell {
  std::mutex mutex;
  GDBusConnection* connection = nullptr;  // holds a reference, never released
};
DbusConnectionCell& dbus_connection_cell() {
  static DbusConnectionCell cell;
  return cell;
}
// The answer holds only while the lock is held, so ensure_dbus_service uses it as a shortcut and
// checks the cell again before registering.
bool dbus_connection_set() {
  auto& cell = dbus_connection_cell();
  std::lock_guard lock(cell.mutex);
  return cell.connection != nullptr;
}

// Runs `fn` on the UI thread and waits for its answer. A task the UI thread
// has not begun within the wait is abandoned (it will do nothing when it
// runs); one it has begun is waited for, so its outcome is never lost.
template <class T>
Result<T> run_on_ui(framework::App& app, std::function<Result<T>()> fn, std::string timeout_error) {
  // Queueing from the UI thread and then waiting would deadlock, as the waiting thread is the one
  // that has to run the task.
  if (framework::on_ui_thread()) return fn();
  struct Job {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool started = false, abandoned = false;
    std::optional<Result<T>> result;
  };
  // Shared ownership, because an abandoned task may still be queued after this call has returned
  // and needs the flag to find out.
  auto job = std::make_shared<Job>();
  app.dispatch([job, fn = std::move(fn)] {
    {
      std::lock_guard lock(job->mutex);
      if (job->abandoned) return;
      job->started = true;
    }
    Result<T> r = fail("");
    // An exception has to become a result too; otherwise the caller, which waits without limit
    // once the task has started, would never wake.
    try {
      r = fn();
    } catch (const std::exception& e) {
      r = fail(e.what());
    }
    std::lock_guard lock(job->mutex);
    job->result = std::move(r);
    job->done_cv.notify_all();
  });
  std::unique_lock lock(job->mutex);
  job->done_cv.wait_for(lock, kUiWait, [&] { return job->result.has_value(); });
  // Both flags are read and set under the mutex, so a task is either started or abandoned, never
  // both. One begun at 9 s that needs 5 s is waited for until 14 s; one still queued at 10 s is
  // given up.
  if (!job->result && !job->started) {
    job->abandoned = true;
    return fail(std::move(timeout_error));
  }
  job->done_cv.wait(lock, [&] { return job->result.has_value(); });
  return std::move(*job->result);
}

using ConnectionRef = std::shared_ptr<GDBusConnection>;
ConnectionRef share(GDBusConnection* c) {
  return ConnectionRef(G_DBUS_CONNECTION(g_object_ref(c)), framework::GObjectDeleter<GDBusConnection>());
}

// The application's own connection already owns BUS_NAME; asking again
// answers "already owner", which counts as ours. Another process holding it
// is an error rather than a place in its queue: a queued name would leave the
// keybinding calling that other process.
Status request_bus_name(GDBusConnection* connection) {
  constexpr guint32 kDoNotQueue = 0x4;
  constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
  framework::GErrorOut error;
  VariantPtr reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "RequestName",
                                               g_variant_new("(su)", BUS_NAME, kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) {
    if (error) g_dbus_error_strip_remote_error(error.get());
    return fail("D-Bus connection failed: " + error.message());
  }
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  if (answer != kPrimaryOwner && answer != kAlreadyOwner)
    return fail(std::string("D-Bus connection failed: the name ") + BUS_NAME + " is owned by another connection");
  return {};
}

Status ensure_dbus_service(framework::App& app) {
  if (dbus_connection_set()) return {};

  auto bus = run_on_ui<ConnectionRef>(
      app,
      [&app]() -> Result<ConnectionRef> {
        GDBusConnection* c = app.session_bus();
        if (!c) return fail("D-Bus session builder failed: the application has no session bus connection");
        return share(c);
      },
      "D-Bus session builder failed: the UI thread did not answer");
  if (!bus) return fail(bus.error());

  // Runs on the calling thread, because the synchronous call to the bus would otherwise hold up
  // the UI thread.
  if (auto s = request_bus_name(bus->get()); !s) return s;

  // Registered from the UI thread: GDBus dispatches the calls on the
  // registering thread's context, and the handler emits page events.
  auto served = run_on_ui<bool>(
      app,
      [&app, connection = *bus]() -> Result<bool> {
        // The lock covers both the check and the registration. Of two callers that passed the
        // early check, the second finds the cell filled and gets an error instead of registering
        // the object twice.
        auto& cell = dbus_connection_cell();
        std::lock_guard lock(cell.mutex);
        if (cell.connection) return fail("D-Bus service initialization raced with another request");
        framework::GErrorOut error;
        guint id = g_dbus_connection_register_object(
            connection.get(), OBJECT_PATH, zolan_interface_info(), &kZolanVTable, new ZolanInterface(app),
            +[](gpointer self) { delete static_cast<ZolanInterface*>(self); }, error.out());
        if (id == 0) return fail("D-Bus interface registration failed: " + error.message());
        // A further reference for the cell, as the one in bus ends with this function.
        cell.connection = G_DBUS_CONNECTION(g_object_ref(connection.get()));
        return true;
      },
      "D-Bus interface registration failed: the UI thread did not answer");
  if (!served) return fail(served.error());
  return {};
}

}  // namespace

Status register_shortcut(framework::App& app, std::string_view accelerator) {
  if (!is_gnome_wayland()) return fail("GNOME Wayland shortcut backend is not active");
  auto binding = accelerator_to_gsettings(accelerator);
  if (!binding) return fail(binding.error());
  // The service comes up before any setting is written, so the key cannot become active while
  // nothing answers its command.
  if (auto s = ensure_dbus_service(app); !s) return s;
  if (auto s = ensure_shortcut_path(); !s) return s;

  // A half-written entry would bind a key to nothing useful: take it away again.
  auto undo = [](std::string error) -> Status {
    (void)remove_gsettings_shortcut(std::nullopt);
    return fail(std::move(error));
  };
  const std::pair<const char*, std::string> keys[] = {
      {"name", SHORTCUT_NAME}, {"command", SHORTCUT_COMMAND}, {"binding", *binding}};
  // The binding is written last, when name and command are already in place. On failure the entry
  // is removed whatever its binding, since the old or an empty one may still be stored.
  for (const auto& [key, value] : keys)
    if (auto s = set_shortcut_property(key, value); !s) return undo(s.error());

  // Reads the value back, so success means that the setting now holds the wanted binding, not just
  // that gsettings exited cleanly.
  auto stored = current_binding();
  if (!stored) return undo(stored.error());
  if (!*stored || **stored != *binding) return undo("GNOME did not persist the selected shortcut binding");
  return {};
}

}  // namespace hotkey::gnome_dbus
