// Reading a command's JSON arguments with the bridge's error texts: a missing
// key is "command <name> missing required key <key>", a value of the wrong
// type "invalid args `<key>` for command `<name>`: invalid type: <what>,
// expected <type>". Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/core.h"

namespace framework {

// "string \"x\"", "integer `5`", "null", "map" ...: how an error names a value.
std::string describe_json_value(const json& value);

class ArgReader {
 public:
  // `command` is the name the texts use: the program command's name, or the
  // bare name of a framework command ("open_url").
  ArgReader(const json& args, std::string command) : args_(args), command_(std::move(command)) {}

  Result<std::string> string(const char* key) const;
  Result<std::optional<std::string>> optional_string(const char* key) const;
  Result<std::optional<bool>> optional_bool(const char* key) const;
  Result<bool> boolean(const char* key) const;
  Result<uint32_t> u32(const char* key) const;
  Result<std::vector<std::string>> strings(const char* key) const;

  // The value under `key`, or null when absent.
  const json* find(const char* key) const;
  std::unexpected<std::string> missing(const char* key) const;
  std::unexpected<std::string> invalid(const char* key, const std::string& why) const;
  std::unexpected<std::string> wrong_type(const char* key, const json& value, const char* expected) const;

 private:
  const json& args_;
  std::string command_;
};

}  // namespace framework
