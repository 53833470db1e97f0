// The application shell: the builder chain, the setup sequence on the UI
// thread, the single-instance callback and the exit handling.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

// Builds the application, runs its event loop and ends the process.
[[noreturn]] void run();

// The builder chain of run(), for harnesses that add a component of their own.
framework::Builder make_builder();
[[noreturn]] void run_with(framework::Builder builder);

void setup_app(framework::App& app);
void on_second_instance(framework::App& app, const std::vector<std::string>& argv, const std::string& cwd);
void on_run_event(framework::App& app, framework::RunEvent event);
