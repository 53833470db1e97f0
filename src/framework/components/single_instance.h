// Single instance: GApplication owns the bus name; a later start hands its
// whole argument list to the running instance, which calls this callback on
// the UI thread, and exits.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace framework::components {

class SingleInstance final : public Component {
 public:
  using Callback = std::function<void(App&, const std::vector<std::string>& argv, const std::string& cwd)>;
  explicit SingleInstance(Callback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }
  void on_command_line(App& app, const std::vector<std::string>& argv, bool remote, const std::string& cwd) override {
    if (remote && callback_) callback_(app, argv, cwd);
  }

 private:
  Callback callback_;
};

}  // namespace framework::components
