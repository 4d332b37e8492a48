#pragma once
// JSON values and the canonical text form used wherever JSON is stored or compared.
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mrf {

using Json = nlohmann::json;  // std::map objects: keys iterate sorted

struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace json {

struct ReadOptions {
  bool allowTopLevelScalar = false;  // Foundation refuses "3" or "\"x\"" at the top
  std::size_t maximumDepth = 512;    // deeper nesting is refused, not recursed into
};

// Parses UTF-8 JSON text. Throws JsonError on malformed text, a top-level
// scalar (unless allowed) or nesting deeper than the limit.
Json parse(std::string_view text, const ReadOptions& options = {});
std::optional<Json> tryParse(std::string_view text, const ReadOptions& options = {});

// Canonical text: sorted keys, no whitespace, whole-valued doubles written as
// integers (45.0 -> 45), non-ASCII kept as UTF-8, "/" not escaped.
// Throws JsonError for values that cannot be encoded (NaN, infinities,
// invalid UTF-8 in a string).
std::string canonical(const Json& value);
std::optional<std::string> tryCanonical(const Json& value);

// Kind tests that never confuse booleans with numbers.
inline bool isBool(const Json& v) { return v.is_boolean(); }
inline bool isNumber(const Json& v) { return v.is_number(); }  // never true for booleans
inline bool isString(const Json& v) { return v.is_string(); }
inline bool isObject(const Json& v) { return v.is_object(); }
inline bool isArray(const Json& v) { return v.is_array(); }

// Typed lookups on an object; nullopt when the key is absent or of another kind.
std::optional<bool> boolAt(const Json& object, std::string_view key);
std::optional<double> numberAt(const Json& object, std::string_view key);
std::optional<std::int64_t> integerAt(const Json& object, std::string_view key);  // whole numbers only
std::optional<std::string> stringAt(const Json& object, std::string_view key);
const Json* objectAt(const Json& object, std::string_view key);
const Json* arrayAt(const Json& object, std::string_view key);

// True when the number is a whole value (an integer kind, or a double with no fraction).
bool isWholeNumber(const Json& v);

}  // namespace json
}  // namespace mrf
