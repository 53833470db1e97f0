// Desktop Entry files of our own (the autostart entry, the URL-scheme handler
// entry): the Exec quoting rules and writing a key file whole. Any thread.
#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core.h"

namespace framework::components {

// The Exec value for `argv` (program first), each argument quoted where the
// Desktop Entry rules require it (the program always), '%' doubled, and
// `field_code` ("%u") appended unquoted when given. This is the text GIO
// reads back from the key file, i.e. before the key file's own escaping.
std::string desktop_exec(const std::vector<std::string>& argv, std::string_view field_code = {});

// This program's own path (the kernel's link, so a relative argv[0] or a
// changed working directory does not matter).
Result<std::string> own_executable();

// Writes `file` as the key file's text, creating its directory; the file is
// replaced atomically so a reader never sees half an entry.
Status write_key_file(const std::string& file, GKeyFile* key_file);

}  // namespace framework::components
