/*
 * Reads typed fields from a decoded JSON object and throws SystemError in the Cocoa error domain,
 * with the key in the description. A missing field and a field of the wrong type raise different
 * codes.
 */
#include "update/RecordFields.h"

#include "platform/Error.h"

namespace mrf::recordfields {

void missing(std::string_view key) {
  throw SystemError(PortableError{errordomain::cocoa, valueNotFound, "field missing: " + std::string(key)});
}

void mismatch(std::string_view key) {
  throw SystemError(PortableError{errordomain::cocoa, typeMismatch, "field of the wrong type: " + std::string(key)});
}

void requireObject(const Json& object, std::string_view what) {
  if (!object.is_object()) {
    throw SystemError(PortableError{errordomain::cocoa, typeMismatch, std::string(what) + " is not an object"});
  }
}

const Json* member(const Json& object, const char* key, bool optional) {
  auto it = object.find(key);
  // JSON null counts as absent, so a required field set to null throws valueNotFound, not
  // typeMismatch.
  if (it == object.end() || it->is_null()) {
    if (optional) return nullptr;
    missing(key);
  }
  return &*it;
}

std::string text(const Json& object, const char* key) {
  const Json* v = member(object, key, false);
  if (!v->is_string()) mismatch(key);
  return v->get<std::string>();
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* v = member(object, key, true);
  if (!v) return std::nullopt;
  if (!v->is_string()) mismatch(key);
  return v->get<std::string>();
}

double number(const Json& object, const char* key) {
  const Json* v = member(object, key, false);
  // json::isNumber decides what counts as numeric, and any value that passes is returned as a
  // double.
  if (!json::isNumber(*v)) mismatch(key);
  return v->get<double>();
}

}  // namespace mrf::recordfields
