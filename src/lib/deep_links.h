// Login-callback deep links: only texts starting with "talvoro://auth/callback"
// are kept; first-start callbacks wait in PendingAuthDeepLinks until the page
// drains them, and every batch is announced with "deep-link-received".
// Callback texts never reach the console or the log, only their number.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"

namespace deep_links {

inline constexpr std::string_view AUTH_CALLBACK_PREFIX = "talvoro://auth/callback";

std::vector<std::string> auth_callback_urls(const std::vector<std::string>& texts);
void auth_callback_urls_in_place(std::vector<std::string>& texts);

}  // namespace deep_links

// Managed state: callbacks received at start-up, oldest first.
class PendingAuthDeepLinks {
 public:
  void push(const std::vector<std::string>& texts);
  std::vector<std::string> drain();

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

void emit_auth_deep_links(framework::EventSink& app, std::vector<std::string> texts);
// The deep-link component's "deep-link://new-url" handler.
void handle_opened_urls(framework::EventSink& app, const framework::json& payload);
