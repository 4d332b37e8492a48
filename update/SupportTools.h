#pragma once
// Small pure helpers of the update code.
#include "platform/Json.h"
#include "platform/Rect.h"
#include "platform/Url.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrf {

struct SupportTools {
  // 3 or 4 dot-separated parts of 1 to 10 ASCII digits each; nullopt otherwise.
  static std::optional<std::vector<std::uint64_t>> versionParts(std::string_view text);
  // The text as a URL when it is a plain https address: a host, and no user,
  // password, port, query or fragment (an empty "?" or "#" counts).
  static std::optional<Url> safeUpdateURL(std::string_view text);

  // The support text: product, version, build, system, architecture, the
  // window's mode and whole-number size and the failure on show, as
  // pretty-printed JSON with sorted keys; "诊断生成失败" when it cannot be written.
  static std::string diagnostics(const Json& metadata, const Rect& frame, const std::string& mode,
                                 const std::string& failure);
  static std::string diagnostics(const Json& metadata, const Rect& frame, const std::string& mode,
                                 const std::string& failure, const std::string& system);
  // The system as shown to people: os-release's PRETTY_NAME and the kernel,
  // e.g. "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)".
  static std::string operatingSystemVersionString();
  static std::string operatingSystemVersionString(std::string_view osRelease, std::string_view kernelRelease);
  // The fields of an os-release text, read as os-release(5) has them: KEY=value
  // lines; a value in matching quotes is unquoted, a backslash before one of
  // \ $ " ' ` is dropped (before any other character it stays); the last
  // assignment of a key wins; other lines are ignored.
  static std::map<std::string, std::string> osReleaseFields(std::string_view osRelease);
  static std::optional<std::string> osReleaseField(std::string_view osRelease, std::string_view key);
  // The system's os-release text: the first of `candidates` that reads, empty when none does.
  static std::string osRelease(const std::vector<std::filesystem::path>& candidates = {
                                   "/etc/os-release", "/usr/lib/os-release"});
};

}  // namespace mrf
