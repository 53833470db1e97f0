// Deep links of the configured URL schemes ("talvoro"): registration with the
// desktop (a hidden desktop entry in $XDG_DATA_HOME/applications made the
// default handler), the links the process was started with, and links opened
// while it runs (GApplication's open, org.freedesktop.Application.Open),
// raised as the event "deep-link://new-url" with a JSON array of URL texts.
// UI thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace framework::components {

class DeepLink final : public Component {
 public:
  static constexpr const char* kNewUrlEvent = "deep-link://new-url";

  std::string_view name() const override { return "deep-link"; }
  void on_command_line(App& app, const std::vector<std::string>& argv, bool remote, const std::string& cwd) override;
  void on_open(App& app, const std::vector<std::string>& uris) override;

  // Writes the desktop entry for every configured scheme and makes it the default handler.
  Status register_all(App& app);
  // Whether our entry is the desktop's default handler of `scheme`.
  Result<bool> is_registered(App& app, const std::string& scheme);
  // The link the process was started with: recorded only when a link of a
  // configured scheme is the only argument, in normalised form.
  Result<std::optional<std::vector<std::string>>> get_current() const { return start_links_; }

 private:
  std::optional<std::vector<std::string>> start_links_;
};

// The URL parser's normalised text (scheme lower-cased, blanks around the
// link dropped, invalid %-escapes kept as they are), or none when the text is
// not an absolute URL or has no text form that reads back as the same URL.
std::optional<std::string> normalize_url(const std::string& text);

}  // namespace framework::components
