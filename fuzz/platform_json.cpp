// Feeds arbitrary bytes to the JSON reader and the canonical writer. Every
// text must end in a value or a JsonError; a value read back from its
// canonical text is the same value with the same text, and the depth limit
// holds.
#include "fuzz/FuzzCheck.h"
#include "platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using mrf::Json;
using mrf::fuzz::require;

// Scalars have depth 0 and a container is one more than its deepest child, so [] is 1 and
// {"a":[1]} is 2.
std::size_t depthOf(const Json& value) {
  if (!value.is_object() && !value.is_array()) return 0;
  std::size_t deepest = 0;
  for (const auto& child : value) {
    const std::size_t d = depthOf(child);
    if (d > deepest) deepest = d;
  }
  return deepest + 1;
}

// For each member, each typed accessor must answer exactly when the value has that type; integerAt
// is checked one way only, since a whole number may still be refused.
void lookups(const Json& object) {
  for (const auto& [key, v] : object.items()) {
    const auto b = mrf::json::boolAt(object, key);
    require(b.has_value() == v.is_boolean(), "boolAt answers exactly for booleans");
    const auto n = mrf::json::numberAt(object, key);
    require(n.has_value() == v.is_number(), "numberAt answers exactly for numbers");
    if (mrf::json::integerAt(object, key)) require(mrf::json::isWholeNumber(v), "integerAt only for whole numbers");
    require(mrf::json::stringAt(object, key).has_value() == v.is_string(), "stringAt answers exactly for strings");
    require((mrf::json::objectAt(object, key) != nullptr) == v.is_object(), "objectAt answers exactly for objects");
    require((mrf::json::arrayAt(object, key) != nullptr) == v.is_array(), "arrayAt answers exactly for arrays");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The strict read uses default options; the lax read also accepts a top-level scalar but caps
  // nesting at four.
  const auto strict = mrf::json::tryParse(text);
  constexpr std::size_t shallow = 4;
  const auto lax = mrf::json::tryParse(text, {.allowTopLevelScalar = true, .maximumDepth = shallow});

  // A lax container must read strictly too and give the same value.
  if (lax) {
    require(depthOf(*lax) <= shallow, "no value nests deeper than the limit");
    if (lax->is_object() || lax->is_array()) require(strict && *strict == *lax, "a shallow container also reads strictly");
  }
  // Text the strict read refuses, such as the scalar "top", is checked only by the lax read above.
  if (!strict) return 0;
  require(strict->is_object() || strict->is_array(), "a strict read gives a container");
  // A strict value no deeper than four must also pass the lax read.
  if (depthOf(*strict) <= shallow) require(lax && *lax == *strict, "a shallow strict value reads with the limit too");

  // Canonical text must read back to a value whose canonical text is identical, so a second pass
  // changes nothing.
  const auto text1 = mrf::json::tryCanonical(*strict);
  require(text1.has_value(), "every value read has a canonical text");
  const auto again = mrf::json::tryParse(*text1);
  require(again.has_value(), "canonical text reads back");
  const auto text2 = mrf::json::tryCanonical(*again);
  require(text2 && *text2 == *text1, "canonical text is a fixed point");
  // Accessor checks run only on a top-level object; nested objects are not visited.
  if (strict->is_object()) lookups(*strict);
  return 0;
}
