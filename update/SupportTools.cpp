#include "update/SupportTools.h"

#include "platform/Text.h"

namespace mrf {

std::optional<std::vector<std::uint64_t>> SupportTools::versionParts(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  const std::vector<std::string_view> pieces = text::split(text, '.');
  if (pieces.size() < 3 || pieces.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> parts;
  for (auto piece : pieces) {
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

}  // namespace mrf
