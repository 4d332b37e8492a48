#pragma once
// Small pure helpers of the update code.
#include "platform/Json.h"
#include "platform/Rect.h"
#include "platform/Url.h"

#include <cstdint>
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
  // One KEY=value field of an os-release text, its quotes removed.
  static std::optional<std::string> osReleaseField(std::string_view osRelease, std::string_view key);
};

}  // namespace mrf
