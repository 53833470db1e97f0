// The URL opener: "plugin:opener|open_url" hands a URL that the opener scope
// admits to the desktop's default handler through GIO (never a shell), and
// its page script turns qualifying link clicks into that command, so links
// are bound by the same scope. UI thread.
#pragma once

#include "framework/app.h"

namespace framework::components {

class Opener final : public Component {
 public:
  // Injected into every page: a primary-button click on a link (no Meta or
  // Alt, not already handled) that targets "_blank" or is clicked with Ctrl
  // or Shift, and whose scheme is http, https, mailto or tel, becomes
  // "plugin:opener|open_url".
  static const char* const kLinkScript;

  std::string_view name() const override { return "opener"; }
  std::vector<std::string> page_scripts() const override { return {kLinkScript}; }
  bool handle(App& app, Window& from, Invocation& call) override;
};

}  // namespace framework::components
