/*
 * Switches launch at login on and off by writing or removing a desktop entry file, and reads the
 * state back from that file. Autostart builds a new AutostartEntry for every call and forwards to
 * it, so no state is cached and changes made outside the program are seen. Since building the
 * entry needs the program's own path, failing to find it also fails disable and is_enabled.
 */
#include "framework/components/autostart.h"

#include <glib/gstdio.h>

#include "framework/components/desktop_entry.h"
#include "framework/context.h"

namespace framework::components {

namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

}  // namespace

std::string AutostartEntry::default_file(std::string_view identifier) {
  const std::string name = std::string(identifier) + ".desktop";
  GCharPtr path(g_build_filename(g_get_user_config_dir(), "autostart", name.c_str(), nullptr));
  return path.get();
}

// Starts from an empty key file and not from the entry on disk, so a Hidden or
// X-GNOME-Autostart-enabled key set earlier is not carried over.
Status AutostartEntry::enable() const {
  KeyFilePtr kf(g_key_file_new());
  g_key_file_set_string(kf.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(kf.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_VERSION, "1.0");
  g_key_file_set_string(kf.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, name_.c_str());
  g_key_file_set_string(kf.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, desktop_exec(argv_).c_str());
  g_key_file_set_boolean(kf.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(kf.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY, FALSE);
  return write_key_file(file_, kf.get());
}

Status AutostartEntry::disable() const {
  if (g_remove(file_.c_str()) != 0 && errno != ENOENT) return fail("cannot remove " + file_ + ": " + g_strerror(errno));
  return {};
}

Result<bool> AutostartEntry::is_enabled() const {
  KeyFilePtr kf(g_key_file_new());
  GErrorOut err;
  if (!g_key_file_load_from_file(kf.get(), file_.c_str(), G_KEY_FILE_NONE, err.out())) {
    // No file simply means not enabled; an unreadable or malformed one is reported as an error.
    if (g_error_matches(err.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return false;
    return fail(err.message());
  }
  // Session managers skip an entry the desktop's settings switched off.
  auto flag = [&](const char* key, bool fallback) {
    // Set when the key is absent and also when its value is no boolean, so both cases take the
    // fallback.
    GErrorOut missing;
    gboolean v = g_key_file_get_boolean(kf.get(), kGroup, key, missing.out());
    return missing ? fallback : bool(v);
  };
  // An entry with neither key counts as enabled; Hidden=true or X-GNOME-Autostart-enabled=false
  // alone is enough to make it disabled.
  return !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
}

Result<AutostartEntry> Autostart::entry(App& app) const {
  auto exe = own_executable();
  if (!exe) return fail(exe.error());
  // The program's path comes first, then the configured arguments in their order.
  std::vector<std::string> argv{*exe};
  argv.insert(argv.end(), args_.begin(), args_.end());
  return AutostartEntry(AutostartEntry::default_file(app.context().identifier), app.context().product_name,
                        std::move(argv));
}

Status Autostart::enable(App& app) {
  auto e = entry(app);
  return e ? e->enable() : fail(e.error());
}

Status Autostart::disable(App& app) {
  auto e = entry(app);
  return e ? e->disable() : fail(e.error());
}

Result<bool> Autostart::is_enabled(App& app) {
  auto e = entry(app);
  return e ? e->is_enabled() : fail(e.error());
}

}  // namespace framework::components
