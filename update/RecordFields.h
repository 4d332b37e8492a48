#pragma once
// Reading the fields of a decoded JSON record (the feed payload, the job and
// the receipt) with the decoding errors the callers expect: a missing key is
// NSCocoaErrorDomain 4865, a value of the wrong type 4864.
#include "platform/Json.h"

#include <string>
#include <string_view>

namespace mrf::recordfields {

inline constexpr long valueNotFound = 4865;
inline constexpr long typeMismatch = 4864;

[[noreturn]] void missing(std::string_view key);
[[noreturn]] void mismatch(std::string_view key);
// Throws typeMismatch unless `object` is a JSON object.
void requireObject(const Json& object, std::string_view what);
// The member, or null when absent (or JSON null) and `optional`; a missing
// required member throws valueNotFound.
const Json* member(const Json& object, const char* key, bool optional);
std::string text(const Json& object, const char* key);
// Absent or null reads as absent.
std::optional<std::string> optionalText(const Json& object, const char* key);
double number(const Json& object, const char* key);

}  // namespace mrf::recordfields
