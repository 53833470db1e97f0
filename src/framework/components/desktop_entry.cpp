/*
 * Builds the Exec text of a desktop entry and saves key files. Arguments are quoted one at a time
 * and joined with spaces, and the helpers that touch the file system turn GLib errors into failed
 * results.
 */
#include "framework/components/desktop_entry.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace framework::components {

namespace {

// Characters that force an Exec argument into double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Works in two passes: the first doubles '%' and decides on quoting, the second adds backslashes,
// which only count inside quotes. For example, 50% $x holds a space and becomes "50%% \$x".
std::string exec_argument(std::string_view arg, bool always_quote) {
  std::string escaped;
  // An empty argument must become "", or it would vanish between the joining spaces.
  bool quote = always_quote || arg.empty();
  for (char c : arg) {
    if (kReserved.find(c) != std::string_view::npos) quote = true;
    if (c == '%') {
      escaped += "%%";
      continue;
    }
    escaped += c;
  }
  if (!quote) return escaped;
  std::string out = "\"";
  for (char c : escaped) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string desktop_exec(const std::vector<std::string>& argv, std::string_view field_code) {
  std::string out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    out += exec_argument(argv[i], i == 0);
  }
  // Appended outside exec_argument, which would double its '%'.
  if (!field_code.empty()) {
    out += ' ';
    out += field_code;
  }
  return out;
}

Result<std::string> own_executable() {
  GErrorOut err;
  GCharPtr path(g_file_read_link("/proc/self/exe", err.out()));
  if (!path) return fail("cannot find this program's path: " + err.message());
  return std::string(path.get());
}

Status write_key_file(const std::string& file, GKeyFile* key_file) {
  GCharPtr dir(g_path_get_dirname(file.c_str()));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0)
    return fail(std::string("cannot create ") + dir.get() + ": " + g_strerror(errno));
  GErrorOut err;
  if (!g_key_file_save_to_file(key_file, file.c_str(), err.out())) return fail(err.message());
  return {};
}

}  // namespace framework::components
