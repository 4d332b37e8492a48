#pragma once
// Small pure helpers of the update code.
#include "platform/Url.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mrf {

struct SupportTools {
  // 3 or 4 dot-separated parts of 1 to 10 ASCII digits each; nullopt otherwise.
  static std::optional<std::vector<std::uint64_t>> versionParts(std::string_view text);
  // The text as a URL when it is a plain https address: a host, and no user,
  // password, port, query or fragment (an empty "?" or "#" counts).
  static std::optional<Url> safeUpdateURL(std::string_view text);
};

}  // namespace mrf
