#include "update/SupportTools.h"

namespace mrf {

std::optional<std::vector<std::uint64_t>> SupportTools::versionParts(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
    if (pieces.size() > 4) return std::nullopt;
  }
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
