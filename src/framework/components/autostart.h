// Launch at login: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop) whose Exec is this
// program's own path followed by the configured arguments. UI thread (the
// entry itself may be used from any thread).
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace framework::components {

// One autostart entry file; no App needed, so it can be pointed anywhere.
class AutostartEntry {
 public:
  AutostartEntry(std::string file, std::string name, std::vector<std::string> argv)
      : file_(std::move(file)), name_(std::move(name)), argv_(std::move(argv)) {}
  // $XDG_CONFIG_HOME/autostart/<identifier>.desktop
  static std::string default_file(std::string_view identifier);

  const std::string& file() const { return file_; }
  Status enable() const;
  // Removing an entry that does not exist succeeds.
  Status disable() const;
  // Present and not switched off by the desktop (Hidden, X-GNOME-Autostart-enabled).
  Result<bool> is_enabled() const;

 private:
  std::string file_, name_;
  std::vector<std::string> argv_;
};

class Autostart final : public Component {
 public:
  explicit Autostart(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  Status enable(App& app);
  Status disable(App& app);
  Result<bool> is_enabled(App& app);

 private:
  Result<AutostartEntry> entry(App& app) const;
  std::vector<std::string> args_;
};

}  // namespace framework::components
