#include "web/BundleResources.h"

#include "platform/Files.h"
#include "platform/Url.h"

#include <cerrno>

namespace mrf {
namespace {

// Local pages, scripts and images are small; anything larger is not ours.
constexpr std::uint64_t maximumResourceBytes = 64ull * 1024 * 1024;

PortableError urlError(long code, const char* description) {
  return PortableError{errordomain::url, code, description};
}

BundleResources::Answer refuse(long code, const char* description) {
  return BundleResources::Answer{std::nullopt, urlError(code, description)};
}

bool containsCaseless(std::string_view haystack, std::string_view lowerNeedle) {
  for (std::size_t i = 0; i + lowerNeedle.size() <= haystack.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < lowerNeedle.size() && match; ++k) {
      char c = haystack[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == lowerNeedle[k];
    }
    if (match) return true;
  }
  return false;
}

// A path that names exactly one file below the root: no empty, "." or ".."
// parts, no encoded separators and no NUL.
bool isPlainRelativePath(std::string_view decoded, std::string_view encoded) {
  if (decoded.empty() || decoded.find('\0') != std::string_view::npos) return false;
  if (containsCaseless(encoded, "%2f") || containsCaseless(encoded, "%5c") || containsCaseless(encoded, "%00"))
    return false;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t slash = decoded.find('/', start);
    std::string_view part = decoded.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == ".." || part == "." || part.empty()) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

BundleResources::BundleResources(std::filesystem::path root, const std::vector<std::string>& allowed)
    : root_(std::move(root)), allowed_(allowed.begin(), allowed.end()) {}

std::vector<std::string> BundleResources::allowedPaths(const Json& metadata) {
  std::vector<std::string> paths;
  const Json* list = metadata.is_object() ? json::arrayAt(metadata, "resourcePaths") : nullptr;
  if (!list) return paths;
  for (const Json& item : *list) {
    if (!item.is_string()) return {};
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

std::string BundleResources::mimeType(std::string_view path) {
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".jpg")) return "image/jpeg";
  if (path.ends_with(".js")) return "text/javascript";
  return "text/html";
}

BundleResources::Answer BundleResources::answer(const std::optional<std::string>& urlText,
                                                const std::optional<std::string>& method) const {
  if (!urlText) return refuse(urlerror::unsupportedURL, "no URL");
  // WebKit leaves characters such as "|" or "{" raw in a query; they must not
  // keep the page from loading.
  auto url = Url::parse(*urlText);
  if (!url) url = Url::parseEncodingInvalid(*urlText);
  if (!url || url->scheme() != scheme || !url->hasAuthority() || url->host() != host)
    return refuse(urlerror::unsupportedURL, "unsupported URL");
  if (method && *method != "GET") return refuse(urlerror::unsupportedURL, "unsupported method");

  const std::string& encoded = url->encodedPath();
  auto decodedPath = url::percentDecode(encoded);
  std::string_view p = decodedPath ? std::string_view(*decodedPath) : std::string_view();
  if (!p.empty()) p.remove_prefix(1);  // the leading "/"
  std::string_view encodedRelative = encoded.empty() ? std::string_view() : std::string_view(encoded).substr(1);
  if (!decodedPath || !allowed_.contains(std::string(p)) || !isPlainRelativePath(p, encodedRelative))
    return refuse(urlerror::noPermissionsToReadFile, "resource not listed");

  // Never joined to the root: a path that is empty or absolute is refused here,
  // and the file is opened beneath the root's descriptor, so neither a path
  // rule above nor a symbolic link in the folder can lead outside it.
  if (p.empty() || p.front() == '/') return refuse(urlerror::noPermissionsToReadFile, "resource not listed");
  files::ReadResult read = files::readBoundedBeneath(root_, p, maximumResourceBytes);
  if (read.status == files::ReadStatus::failed && (read.error == EXDEV || read.error == ELOOP))
    return refuse(urlerror::noPermissionsToReadFile, "resource outside the resource folder");
  switch (read.status) {
    case files::ReadStatus::ok:
      break;
    case files::ReadStatus::missing:
      return Answer{std::nullopt, classifyErrno(ENOENT)};
    case files::ReadStatus::tooLarge:
      return Answer{std::nullopt, classifyErrno(EFBIG)};
    case files::ReadStatus::failed:
      return Answer{std::nullopt, classifyErrno(read.error ? read.error : EIO)};
  }

  Response response;
  response.url = *urlText;
  response.mimeType = mimeType(p);
  if (!response.mimeType.starts_with("image/")) response.textEncodingName = "utf-8";
  response.body = std::move(read.data);
  return Answer{std::move(response), std::nullopt};
}

}  // namespace mrf
