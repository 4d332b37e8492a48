#include "platform/Json.h"

#include "platform/Text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace mrf::json {

namespace {

struct DepthExceeded {};

Json parseChecked(std::string_view text, const ReadOptions& options) {
  // nlohmann validates UTF-8 inside strings; bytes outside strings fail as bad
  // literals. Checking the whole text first keeps one clear rule and message.
  if (!text::isValidUtf8(text)) throw JsonError("JSON text is not valid UTF-8");
  // The parser stops at a NUL byte as if the input ended there; a file with
  // anything after one is damaged, not valid JSON.
  if (text.find('\0') != std::string_view::npos) throw JsonError("JSON text holds a NUL byte");

  const std::size_t limit = options.maximumDepth;
  // The parser is iterative; the callback refuses a container as soon as it
  // opens beyond the limit, before anything below it is built.
  Json::parser_callback_t guard = [limit](int depth, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      if (static_cast<std::size_t>(depth) + 1 > limit) throw DepthExceeded{};
    }
    return true;
  };

  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const DepthExceeded&) {
    throw JsonError("JSON nesting deeper than " + std::to_string(limit) + " levels");
  } catch (const Json::exception& e) {
    throw JsonError(e.what());
  }
  if (!options.allowTopLevelScalar && !value.is_object() && !value.is_array())
    throw JsonError("JSON text's top level is not an object or array");
  return value;
}

void writeString(std::string& out, const std::string& s) {
  if (!text::isValidUtf8(s)) throw JsonError("JSON string is not valid UTF-8");
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // U+2028 and U+2029 end a line in older script parsers: escaped, so the text
    // can be placed into script source as it is.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Doubles at or beyond 2^63 do not fit an int64; the bounds are exact powers of two.
constexpr double kInt64Lower = -9223372036854775808.0;
constexpr double kInt64Upper = 9223372036854775808.0;

bool wholeInInt64(double d) {
  return std::isfinite(d) && std::trunc(d) == d && d >= kInt64Lower && d < kInt64Upper;
}

template <typename T>
void writeNumber(std::string& out, T v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc{}) throw JsonError("number cannot be written");
  out.append(buf, end);
}

void writeValue(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: writeNumber(out, v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: writeNumber(out, v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) throw JsonError("JSON cannot encode NaN or infinity");
      if (wholeInInt64(d))
        writeNumber(out, static_cast<std::int64_t>(d));
      else
        writeNumber(out, d);  // shortest text that reads back as the same double
      break;
    }
    case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        writeValue(out, e);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      // Object storage is a std::map, so items() iterate in byte order of the keys.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, key);
        out.push_back(':');
        writeValue(out, e);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      throw JsonError("value has no JSON text form");
  }
}

const Json* memberAt(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Json parse(std::string_view text, const ReadOptions& options) { return parseChecked(text, options); }

std::optional<Json> tryParse(std::string_view text, const ReadOptions& options) {
  try {
    return parseChecked(text, options);
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::string canonical(const Json& value) {
  std::string out;
  writeValue(out, value);
  return out;
}

std::optional<std::string> tryCanonical(const Json& value) {
  try {
    return canonical(value);
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::optional<bool> boolAt(const Json& object, std::string_view key) {
  const Json* v = memberAt(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> numberAt(const Json& object, std::string_view key) {
  const Json* v = memberAt(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::int64_t> integerAt(const Json& object, std::string_view key) {
  const Json* v = memberAt(object, key);
  if (!v) return std::nullopt;
  switch (v->type()) {
    case Json::value_t::number_integer: return v->get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double d = v->get<double>();
      if (!wholeInInt64(d)) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
  }
}

std::optional<std::string> stringAt(const Json& object, std::string_view key) {
  const Json* v = memberAt(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

const Json* objectAt(const Json& object, std::string_view key) {
  const Json* v = memberAt(object, key);
  return v && v->is_object() ? v : nullptr;
}

const Json* arrayAt(const Json& object, std::string_view key) {
  const Json* v = memberAt(object, key);
  return v && v->is_array() ? v : nullptr;
}

bool isWholeNumber(const Json& v) {
  if (v.is_number_integer()) return true;  // signed and unsigned kinds
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::trunc(d) == d;
}

}  // namespace mrf::json
