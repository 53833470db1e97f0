// Records of the shell that cross the bridge, each with its one JSON form
// (compact, keys in this order). The page's types are ui/src/bridge/commands.ts;
// tests/fixtures/bridge/records.json holds samples both sides check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/core.h"

// Reply of "prepare_linux_automatic_paste_cmd": {"available","backend","reason"};
// "reason" is always present, null when there is none.
struct AutomaticPastePreparation {
  bool available = false;
  std::string backend = "unavailable";  // "xdg-remote-desktop", "xdotool" or "unavailable"
  std::optional<std::string> reason;
};
framework::json to_json(const AutomaticPastePreparation& p);

// Payload of "deep-link-received": {"urls"}, never empty.
struct DeepLinkPayload {
  std::vector<std::string> urls;
};
framework::json to_json(const DeepLinkPayload& p);

// Payload of "auth:storage-error": {"message"}.
struct AuthStorageErrorPayload {
  std::string message;
};
framework::json to_json(const AuthStorageErrorPayload& p);
