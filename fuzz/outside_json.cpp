// JSON text from outside the process (the store file, bridge messages, the
// open-URL payload), through the one parser that takes it.
#include "framework/core.h"
#include "fuzz.h"

using framework::json;

namespace {

// The nesting of a text by its brackets outside strings (exact for valid
// JSON), up to a NUL, where the library's reader takes the text to end.
std::size_t bracket_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const auto value = framework::parse_json(text);
  if (value) {
    const auto again = framework::parse_json(framework::dump(*value));
    fuzz::check(again && *again == *value, "a parsed value prints and parses back to itself");
  }
  // Without \u escapes the library's own parser must agree, up to the depth limit.
  if (text.find("\\u") == std::string_view::npos) {
    const json plain = json::parse(text.begin(), text.end(), nullptr, false);
    if (plain.is_discarded()) {
      fuzz::check(!value, "what the library refuses is refused");
    } else if (bracket_depth(text) <= framework::kMaxJsonDepth) {
      fuzz::check(value && *value == plain, "the same value as the library's parser");
    } else {
      fuzz::check(!value, "a text past the depth limit is refused");
    }
  }
  return 0;
}
