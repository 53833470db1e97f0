// A command's arguments as the bridge receives them, read with the
// argument reader and the account record readers.
#include "auth/auth.h"
#include "framework/args.h"
#include "fuzz.h"

using framework::json;

namespace {

// Passes on success. A failure must open with one of two texts, and the first holds the command
// name given to the ArgReader below, so the two spellings of "fuzz_cmd" have to change together.
template <class T>
void expect_bridge_text(const framework::Result<T>& r) {
  if (r) return;
  fuzz::check(r.error().starts_with("command fuzz_cmd missing required key ") ||
                  r.error().starts_with("invalid args `"),
              "a refusal uses the bridge's texts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto message = framework::parse_json(fuzz::text(data, size));
  if (!message) return 0;
  // An object with an "args" member is unwrapped; other JSON is used whole, so the reader also
  // meets arrays, numbers and null.
  const json args = message->is_object() && message->contains("args") ? (*message)["args"] : *message;

  const framework::ArgReader reader(args, "fuzz_cmd");
  for (const char* key : {"text", "message", "accelerator", "deviceName", "styleId", "url"}) {
    expect_bridge_text(reader.string(key));
    expect_bridge_text(reader.optional_string(key));
  }
  expect_bridge_text(reader.optional_bool("restoreFocus"));
  expect_bridge_text(reader.boolean("value"));
  expect_bridge_text(reader.u32("handler"));
  expect_bridge_text(reader.strings("shortcuts"));

  // Records, as save_user_cmd and set_styles_cmd read them.
  for (const json* v : {reader.find("user"), &args}) {
    // Skips a null from find. The second candidate, args itself, lets an input reach the record
    // reader without a "user" wrapper.
    if (!v) continue;
    if (auto user = auth::user_from_json(*v)) {
      // Compares two serialised forms, so the input itself need not look like what to_json writes.
      auto again = auth::user_from_json(auth::to_json(*user));
      fuzz::check(again && auth::to_json(*again) == auth::to_json(*user), "a user record survives its own JSON form");
    }
  }
  for (const json* v : {reader.find("styles"), &args}) {
    if (!v) continue;
    // Reads the list as a whole, then takes its styles one by one through the single-record
    // reader.
    if (auto styles = auth::styles_from_json(*v)) {
      for (const auto& style : *styles) {
        auto again = auth::style_from_json(auth::to_json(style));
        fuzz::check(again && auth::to_json(*again) == auth::to_json(style), "a style survives its own JSON form");
      }
    }
  }
  return 0;
}
