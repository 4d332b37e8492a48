/*
 * Pure helpers for the update code: version and update-URL checks, os-release parsing into the
 * system name, and the support diagnostics text. The overloads without inputs read os-release and
 * uname themselves; the others work only on the values passed.
 */
#include "update/SupportTools.h"

#include "platform/Files.h"
#include "platform/Text.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>

namespace mrf {

std::optional<std::vector<std::uint64_t>> SupportTools::versionParts(std::string_view text) {
  // Text over 64 characters is refused before splitting.
  if (text.size() > 64) return std::nullopt;
  const std::vector<std::string_view> pieces = text::split(text, '.');
  if (pieces.size() < 3 || pieces.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> parts;
  for (auto piece : pieces) {
    // At most 10 digits keeps the largest part at 9999999999, so value cannot overflow; leading
    // zeros pass, "01.2.3" giving {1, 2, 3}.
    if (piece.empty() || piece.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    parts.push_back(value);
  }
  return parts;
}

std::optional<Url> SupportTools::safeUpdateURL(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || url->scheme() != "https" || !url->hasAuthority() || url->host().empty()) return std::nullopt;
  if (url->hasUserInfo() || url->password() || url->port() || url->hasEmptyPort()) return std::nullopt;
  if (url->encodedQuery() || url->encodedFragment()) return std::nullopt;
  return url;
}

std::map<std::string, std::string> SupportTools::osReleaseFields(std::string_view osRelease) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  // Using <= lets text after the last break form a line; once end reaches the size, start passes
  // it and the loop ends.
  while (start <= osRelease.size()) {
    // Line breaks as a text-mode reader sees them: "\n", "\r\n" or a lone "\r".
    std::size_t end = osRelease.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = osRelease.size();
    const std::string_view line = osRelease.substr(start, end - start);
    // A "\r\n" pair yields an empty line between the two breaks, which has no '=' and is skipped.
    start = end + 1;
    const std::size_t equals = line.find('=');
    // An empty key ("=x") or a line without '=' is ignored.
    if (equals == 0 || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const bool plainKey = std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!plainKey) continue;
    std::string_view value = line.substr(equals + 1);
    // Quotes go only when both ends hold the same one: 'a" stays as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string unescaped;
    // Example: NAME="Deb\"ian" gives Deb"ian.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size() &&
          std::string_view("\\$\"'`").find(value[i + 1]) != std::string_view::npos) {
        ++i;
      }
      unescaped.push_back(value[i]);
    }
    fields[std::string(key)] = std::move(unescaped);
  }
  return fields;
}

std::optional<std::string> SupportTools::osReleaseField(std::string_view osRelease, std::string_view key) {
  auto fields = osReleaseFields(osRelease);
  auto it = fields.find(std::string(key));
  if (it == fields.end()) return std::nullopt;
  return std::move(it->second);
}

std::string SupportTools::osRelease(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    // Each candidate is read up to 65536 bytes; the first with status ok is returned.
    auto read = files::readBounded(candidate, 65536);
    if (read.status == files::ReadStatus::ok) return std::move(read.data);
  }
  return {};
}

std::string SupportTools::operatingSystemVersionString(std::string_view osRelease,
                                                       std::string_view kernelRelease) {
  std::string name = osReleaseField(osRelease, "PRETTY_NAME").value_or("");
  // An empty PRETTY_NAME falls back like a missing one: NAME=Fedora with kernel 6.8.0 gives
  // "Fedora (Linux 6.8.0)".
  if (name.empty()) name = osReleaseField(osRelease, "NAME").value_or("Linux");
  if (!kernelRelease.empty()) name += " (Linux " + std::string(kernelRelease) + ")";
  return name;
}

std::string SupportTools::operatingSystemVersionString() {
  struct utsname name {};
  // A failing uname gives an empty kernel release, so no kernel suffix is added.
  return operatingSystemVersionString(osRelease(), uname(&name) == 0 ? name.release : "");
}

std::string SupportTools::diagnostics(const Json& metadata, const Rect& frame, const std::string& mode,
                                      const std::string& failure) {
  return diagnostics(metadata, frame, mode, failure, operatingSystemVersionString());
}

std::string SupportTools::diagnostics(const Json& metadata, const Rect& frame, const std::string& mode,
                                      const std::string& failure, const std::string& system) {
  auto text = [&](const char* key) {
    // Metadata that is no object, or a key stringAt does not find, gives "unknown".
    auto value = metadata.is_object() ? json::stringAt(metadata, key) : std::nullopt;
    return value.value_or("unknown");
  };
  constexpr double limit = 9.0e15;  // whole numbers a JSON reader keeps exactly
  // NaN, infinities and sizes beyond the limit give the failure text instead of JSON.
  if (!std::isfinite(frame.width) || !std::isfinite(frame.height) || std::fabs(frame.width) > limit ||
      std::fabs(frame.height) > limit) {
    return "诊断生成失败";
  }
  // std::trunc drops the fraction toward zero: a width of 800.9 gives 800, -3.7 gives -3.
  Json object{
      {"architecture", text("architecture")},
      {"build", text("build")},
      {"failureType", failure},
      {"product", "Marrowfinch Mac"},
      {"system", system},
      {"version", text("version")},
      {"window",
       {{"height", static_cast<std::int64_t>(std::trunc(frame.height))},
        {"mode", mode},
        {"width", static_cast<std::int64_t>(std::trunc(frame.width))}}},
  };
  // A dump that throws yields the same failure text.
  try {
    return object.dump(2);
  } catch (const std::exception&) {
    return "诊断生成失败";
  }
}

}  // namespace mrf
