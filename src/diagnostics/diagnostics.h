// The diagnostics log: every entry goes to standard output and, time-stamped,
// to $HOME/Library/Logs/com.talvoro.zolan/desktop.log. Never fails its caller.
// Any thread may log; file appends are serialised, console lines are whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagnostics {

void log(std::string_view message);
std::optional<std::string> log_path();
// The page's message, cut to 500 bytes on a character boundary, as "[FrontendDiag] ...".
void log_frontend(std::string_view message);
// "[Diagnostics] Session start pid=... exe=... cwd=... args=[...]", callbacks masked.
void log_session_start();
std::vector<std::string> redact_startup_arguments(std::vector<std::string> args);

// Helpers exposed for tests.
std::string truncate_frontend_message(std::string_view message);
// Debug notation: a text in double quotes with the usual escapes; a list in
// square brackets, items separated by ", ".
std::string debug_string(std::string_view text);
std::string debug_list(const std::vector<std::string>& items);

}  // namespace diagnostics
