/*
 * Builds the JSON objects for the shell's records; an absent reason becomes null, not a missing
 * key.
 */
#include "lib/records.h"

using framework::json;

json to_json(const AutomaticPastePreparation& p) {
  return json{{"available", p.available}, {"backend", p.backend}, {"reason", p.reason ? json(*p.reason) : json()}};
}

json to_json(const DeepLinkPayload& p) { return json{{"urls", p.urls}}; }

json to_json(const AuthStorageErrorPayload& p) { return json{{"message", p.message}}; }
