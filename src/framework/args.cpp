/*
 * Reads a command's JSON arguments as typed C++ values or turns them into an error text. The typed
 * readers look a key up through find, hand an absent required key to missing and an unfit value to
 * wrong_type, which words its text with describe_json_value and passes it on to invalid. The
 * reader holds only a reference to the JSON, and find points into it, so the JSON must outlive
 * both.
 */
#include "framework/args.h"

namespace framework {

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + dump(v) + "`";
    case json::value_t::number_float: return "floating point `" + dump(v) + "`";
    case json::value_t::string: return "string " + dump(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

const json* ArgReader::find(const char* key) const {
  // Arguments that are not an object count as having no keys, so required readers report a missing
  // key and optional ones give an empty result.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::unexpected<std::string> ArgReader::missing(const char* key) const {
  return fail("command " + command_ + " missing required key " + key);
}

std::unexpected<std::string> ArgReader::invalid(const char* key, const std::string& why) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why);
}

std::unexpected<std::string> ArgReader::wrong_type(const char* key, const json& value, const char* expected) const {
  return invalid(key, "invalid type: " + describe_json_value(value) + ", expected " + expected);
}

Result<std::string> ArgReader::string(const char* key) const {
  const json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_string()) return wrong_type(key, *v, "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_string(const char* key) const {
  const json* v = find(key);
  // An explicit null counts as absent here, while the required readers report it as a value of the
  // wrong type.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return wrong_type(key, *v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> ArgReader::optional_bool(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return wrong_type(key, *v, "a boolean");
  return std::optional<bool>(v->get<bool>());
}

Result<bool> ArgReader::boolean(const char* key) const {
  const json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_boolean()) return wrong_type(key, *v, "a boolean");
  return v->get<bool>();
}

Result<uint32_t> ArgReader::u32(const char* key) const {
  const json* v = find(key);
  if (!v) return missing(key);
  // The signedness test must come first, because reading -1 as uint64_t would wrap round.
  // 4294967295 passes; 4294967296, -1 and 5.0 are refused.
  if (!v->is_number_unsigned() || v->get<uint64_t>() > UINT32_MAX) return wrong_type(key, *v, "u32");
  return v->get<uint32_t>();
}

Result<std::vector<std::string>> ArgReader::strings(const char* key) const {
  const json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_array()) return wrong_type(key, *v, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : *v) {
    // One bad item fails the whole list, and the text describes that item: ["a", 5] reports
    // integer `5`, not the sequence. An empty array gives an empty vector.
    if (!item.is_string()) return wrong_type(key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace framework
