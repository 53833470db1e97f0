// JSON forms of the account records. Writing puts every key, in declaration
// order, absent values as null. Reading takes an object (unknown keys are
// dropped) or an array of exactly the field values, and answers a bad record
// with the reader's usual wording ("missing field `email`", "invalid type:
// integer `5`, expected a string").
#include <cstddef>

#include "auth/auth.h"
#include "framework/args.h"

namespace auth {

using framework::json;
using framework::Result;

namespace {

// Words each type mismatch the same way: the value as found, then what was expected. It returns
// the unexpected side directly, so it converts to a Result of whichever type the caller returns.
std::unexpected<std::string> invalid_type(const json& v, std::string_view expected) {
  return framework::fail("invalid type: " + framework::describe_json_value(v) + ", expected " + std::string(expected));
}

// Keeps an absent value in the output as an explicit null, so the key is still written.
template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json();
}

// The fields of one record, whether it came as an object or as an array.
class Fields {
 public:
  // The only way to get a Fields, so the shape is checked before a field is read. An array must
  // have exactly `count` elements: three values for a User give "invalid length 3, expected struct
  // User with 4 elements". An object is not checked for size; its gaps show up when the fields are
  // read.
  static Result<Fields> of(const json& v, const char* record, std::size_t count) {
    const std::string name = std::string("struct ") + record;
    if (v.is_array() && v.size() != count)
      return framework::fail("invalid length " + std::to_string(v.size()) + ", expected " + name + " with " +
                             std::to_string(count) + " elements");
    if (!v.is_array() && !v.is_object()) return invalid_type(v, name);
    // Keeps a pointer to `v`, not a copy, so `v` must outlive the Fields.
    return Fields(v);
  }

  // The value at declaration index `index` / key `key`, or null when missing.
  const json* at(std::size_t index, const char* key) const {
    // No bounds check is needed here as long as `index` is below the `count` given to of(), which
    // has already matched the array's length.
    if (v_->is_array()) return &(*v_)[index];
    auto it = v_->find(key);
    return it == v_->end() ? nullptr : &*it;
  }

  // For a required field, a JSON null is present but of the wrong type, so it is reported as an
  // invalid type and not as missing.
  Result<std::string> text(std::size_t index, const char* key) const {
    const json* f = at(index, key);
    if (!f) return missing(key);
    if (!f->is_string()) return invalid_type(*f, "a string");
    return f->get<std::string>();
  }
  Result<bool> flag(std::size_t index, const char* key) const {
    const json* f = at(index, key);
    if (!f) return missing(key);
    if (!f->is_boolean()) return invalid_type(*f, "a boolean");
    return f->get<bool>();
  }
  // A missing key and a null both read as no value; another type is still an error, so a number is
  // not quietly dropped.
  Result<std::optional<std::string>> optional_text(std::size_t index, const char* key) const {
    const json* f = at(index, key);
    if (!f || f->is_null()) return std::optional<std::string>();
    if (!f->is_string()) return invalid_type(*f, "a string");
    return std::optional<std::string>(f->get<std::string>());
  }
  // Null or missing gives no list, while [] gives a list that is present but empty; or_null keeps
  // the two apart when writing.
  Result<std::optional<std::vector<std::string>>> optional_texts(std::size_t index, const char* key) const {
    const json* f = at(index, key);
    if (!f || f->is_null()) return std::optional<std::vector<std::string>>();
    if (!f->is_array()) return invalid_type(*f, "a sequence");
    std::vector<std::string> out;
    for (const auto& item : *f) {
      // One item that is not a string refuses the whole list; the error describes that item, not
      // the array.
      if (!item.is_string()) return invalid_type(item, "a string");
      out.push_back(item.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(out));
  }

 private:
  explicit Fields(const json& v) : v_(&v) {}
  static std::unexpected<std::string> missing(const char* key) {
    return framework::fail(std::string("missing field `") + key + "`");
  }
  // Not owned; set from a reference, so it is never null.
  const json* v_;
};

// Assigns a field or returns its error from the enclosing function.
#define AUTH_READ(target, expr)                                   \
  do {                                                            \
    auto read_ = (expr);                                          \
    if (!read_) return framework::fail(std::move(read_.error())); \
    target = std::move(*read_);                                   \
  } while (0)

}  // namespace

json to_json(const User& u) {
  return json{{"id", u.id}, {"email", u.email}, {"name", or_null(u.name)}, {"profileImage", or_null(u.profile_image)}};
}

// Key names and order have to agree with style_from_json: the names for the object form, the
// positions for the array form.
json to_json(const Style& s) {
  return json{{"id", s.id},
              {"name", s.name},
              {"prompt", s.prompt},
              {"category", or_null(s.category)},
              {"aliases", or_null(s.aliases)},
              {"originalName", or_null(s.original_name)},
              {"isDefault", s.is_default},
              {"isSystemTemplate", s.is_system_template}};
}

json to_json(const AuthState& s) {
  // Starts as an array so that an account without styles is written with [] and not null.
  json styles = json::array();
  for (const auto& st : s.styles) styles.push_back(to_json(st));
  return json{{"user", s.user ? to_json(*s.user) : json()},
              {"access_token", or_null(s.access_token)},
              {"refresh_token", or_null(s.refresh_token)},
              {"styles", std::move(styles)},
              {"selected_style_id", or_null(s.selected_style_id)}};
}

// The count 4 and the indices 0 to 3 follow the order in which to_json writes the keys. A new
// field needs a change in both functions, or the array form would read values from the wrong
// positions. Reading stops at the first bad field, and the half-filled user is discarded.
Result<User> user_from_json(const json& value) {
  auto fields = Fields::of(value, "User", 4);
  if (!fields) return framework::fail(fields.error());
  User u;
  AUTH_READ(u.id, fields->text(0, "id"));
  AUTH_READ(u.email, fields->text(1, "email"));
  AUTH_READ(u.name, fields->optional_text(2, "name"));
  AUTH_READ(u.profile_image, fields->optional_text(3, "profileImage"));
  return u;
}

// Id, name, prompt and both flags are required, the other three may be null or absent. An object
// with only id, name and prompt is therefore refused with "missing field `isDefault`"; the flags'
// defaults in the struct do not stand in for missing keys.
Result<Style> style_from_json(const json& value) {
  auto fields = Fields::of(value, "Style", 8);
  if (!fields) return framework::fail(fields.error());
  Style s;
  AUTH_READ(s.id, fields->text(0, "id"));
  AUTH_READ(s.name, fields->text(1, "name"));
  AUTH_READ(s.prompt, fields->text(2, "prompt"));
  AUTH_READ(s.category, fields->optional_text(3, "category"));
  AUTH_READ(s.aliases, fields->optional_texts(4, "aliases"));
  AUTH_READ(s.original_name, fields->optional_text(5, "originalName"));
  AUTH_READ(s.is_default, fields->flag(6, "isDefault"));
  AUTH_READ(s.is_system_template, fields->flag(7, "isSystemTemplate"));
  return s;
}

// All or nothing: the first bad style ends the reading with its error, and the styles read before
// it are dropped. The error does not say which item failed. An empty array gives an empty list.
Result<std::vector<Style>> styles_from_json(const json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<Style> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto s = style_from_json(item);
    if (!s) return framework::fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace auth
