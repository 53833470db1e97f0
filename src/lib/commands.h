// The program's command table: the 35 commands the page may call, their
// argument rules, where they run, and the tray rebuild after account changes.
#pragma once

#include <string_view>
#include <vector>

#include "framework/app.h"

// The invoke handler: false when `call.command` is not one of the 35 names
// (compared exactly); otherwise the call is answered through its reply.
bool dispatch_command(framework::App& app, framework::Invocation& call);

// The names, in table order (for tests and the page's typed table).
std::vector<std::string_view> command_names();
