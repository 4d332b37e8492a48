/*
 * Implements the download rules as stateless static checks. allows() gates each URL by scheme and
 * host. isMediaDownload() decides from the navigation's source and kind. fileExtension() reads the
 * status, MIME type, URL and suggested name in that order, and either picks an extension or throws
 * a MediaDownloadError case. filename() turns a title into a bounded stem plus that extension, and
 * destination() probes the folder for the first free name. The build-configured hosts are lowered
 * once and cached in function-local statics.
 */
#include "downloads/MediaDownloadPolicy.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "downloads/MediaTypes.h"
#include "mrf/BuildConfig.h"
#include "platform/Text.h"

namespace mrf {

namespace {

// Lowered once on first use; the comparisons below use hostLower(), so both sides are lower case.
const std::string& webHost() {
  static const std::string host = text::asciiLower(build::webHost);
  return host;
}
const std::string& webDomain() {
  static const std::string domain = text::asciiLower(build::serviceDomain);
  return domain;
}
const std::string& mediaDomain() {
  static const std::string domain = text::asciiLower(build::mediaDomain);
  return domain;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The host is the domain or one of its subdomains.
bool inDomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The dot before the suffix is required: for domain example.com, a.example.com passes, but
  // badexample.com fails because the character before the suffix is 'b'.
  return host.size() > domain.size() && endsWith(host, domain) && host[host.size() - domain.size() - 1] == '.';
}

// Image subtypes accepted in data: URLs; the match needs the ';' after the subtype, so
// "data:image/png;base64,..." passes and "data:image/svg+xml;..." does not.
constexpr std::string_view dataImageTypes[] = {"png", "jpeg", "gif", "webp", "avif", "heic", "heif"};

// A decimal integer as a 64-bit signed number reads it (optional sign).
std::optional<std::int64_t> parseInteger(std::string_view s) {
  // from_chars accepts '-' but not '+', so a leading plus is stripped here: "+5" gives 5, while ""
  // and "+" give nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Trailing text, or a value beyond int64, makes the whole number invalid.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A Content-Range header that describes the whole file ("bytes 0-N/N+1").
bool coversWholeFile(std::string_view raw) {
  // One left-to-right pass: text that a removal joins into a new "bytes " stays.
  static constexpr std::string_view unit = "bytes ";
  std::string header;
  // Every "bytes " occurrence is cut out, so "bytes 0-99/100" becomes "0-99/100".
  for (std::size_t from = 0;;) {
    std::size_t at = raw.find(unit, from);
    header.append(raw.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + unit.size();
  }
  std::vector<std::string_view> parts = text::split(header, '/');
  // Exactly one '/' with text on both sides is required; an unknown total such as "*" then fails
  // parseInteger.
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) return false;
  std::vector<std::string_view> range = text::split(parts[0], '-');
  if (range.size() != 2 || range[0].empty() || range[1].empty()) return false;
  std::optional<std::int64_t> start = parseInteger(range[0]);
  std::optional<std::int64_t> end = parseInteger(range[1]);
  std::optional<std::int64_t> total = parseInteger(parts[1]);
  // Only ranges that start at byte 0 qualify.
  if (!start || *start != 0 || !end || !total) return false;
  std::int64_t endPlusOne = 0;
  // An end of INT64_MAX cannot have a total one past it, so it counts as partial. "0-99/100" gives
  // 100 == 100 and is whole; "0-99/200" is not.
  if (__builtin_add_overflow(*end, std::int64_t{1}, &endPlusOne)) return false;
  return *total == endPlusOne;
}

// Gives an empty string when there is no URL, so callers can compare without checking first.
std::string lowerPathExtension(const std::optional<Url>& url) {
  if (!url) return {};
  return text::asciiLower(MediaDownloadPolicy::pathExtension(url->path()));
}

std::string_view trimDotsAndSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

bool itemExists(const std::filesystem::path& path) {
  struct stat st;
  // lstat is used, so a dangling symlink counts as taken rather than free.
  if (::lstat(path.c_str(), &st) == 0) return true;
  // Only a plain "no such item" counts as free; anything else is taken.
  return !(errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

std::optional<std::string> MediaResponse::header(std::string_view name) const {
  // Both names are lowered and the first match returns, so a repeated header yields its first
  // value.
  std::string wanted = text::asciiLower(name);
  for (const auto& [key, value] : headers)
    if (text::asciiLower(key) == wanted) return value;
  return std::nullopt;
}

const std::set<std::string, std::less<>>& MediaDownloadPolicy::extensions() {
  static const std::set<std::string, std::less<>> set = {"jpg", "jpeg", "png", "gif", "webp", "avif",
                                                         "heic", "heif", "mp4", "m4v", "mov", "webm"};
  return set;
}

bool MediaDownloadPolicy::allows(std::string_view url) {
  std::optional<Url> parsed = Url::parse(url);
  return parsed && allows(*parsed);
}

bool MediaDownloadPolicy::allows(const Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme == "blob") {
    std::string absolute = url.toString();
    // Drops the five characters of "blob:" and parses the rest as the blob's origin; only blobs
    // from the web host over https pass.
    std::optional<Url> inner = Url::parse(std::string_view(absolute).substr(5));
    return inner && inner->scheme() == "https" && inner->hostLower() == webHost();
  }
  if (scheme == "data") {
    // The whole URL is lowered, so "DATA:IMAGE/PNG;..." matches like "data:image/png;...".
    std::string lower = text::asciiLower(url.toString());
    for (std::string_view type : dataImageTypes) {
      std::string prefix = "data:image/";
      prefix += type;
      prefix += ';';
      if (lower.starts_with(prefix)) return true;
    }
    return false;
  }
  if (scheme == "https") {
    // Credentials, or any port other than 443, are refused even on an allowed host.
    if (url.user() || url.password()) return false;
    if (url.port() && *url.port() != 443) return false;
    std::string host = url.hostLower();
    if (host.empty()) return false;
    // The service domain, the media domain and any subdomain of either pass.
    return inDomain(host, webDomain()) || inDomain(host, mediaDomain());
  }
  return false;
}

bool MediaDownloadPolicy::isMediaDownload(const MediaNavigationAction& action) {
  // Only main-frame navigations whose source origin is the web host over https are considered at
  // all.
  if (!action.sourceIsMainFrame) return false;
  if (action.sourceOriginProtocol != "https" || text::asciiLower(action.sourceOriginHost) != webHost()) return false;
  if (!action.url) return false;
  // Once the source is trusted, a navigation the web view already marked as a download counts,
  // whatever its URL.
  if (action.shouldPerformDownload) return true;
  if (!action.isLinkActivation) return false;
  std::string host = action.url->hostLower();
  // A link to the service's own domain is ordinary navigation; any other link target must pass
  // allows().
  if (!host.empty() && inDomain(host, webDomain())) return false;
  return allows(*action.url);
}

std::string MediaDownloadPolicy::fileExtension(const MediaResponse& response,
                                               const std::optional<std::string>& suggestedFilename) {
  // Non-HTTP responses have no status and skip these checks.
  if (response.statusCode) {
    int status = *response.statusCode;
    if (status == 401 || status == 403) throw MediaDownloadError(MediaDownloadError::login);
    if (status < 200 || status > 299) throw MediaDownloadError(MediaDownloadError::network);
    // A 206 is saved only when its Content-Range covers the whole file; a missing header reads as
    // "" and fails.
    if (status == 206 && !coversWholeFile(response.header("Content-Range").value_or("")))
      throw MediaDownloadError(MediaDownloadError::empty);
  }
  std::string mime = text::asciiLower(response.mimeType);
  // Parameters after ';' are dropped, so "Video/MP4; codecs=x" becomes "video/mp4".
  if (std::size_t semicolon = mime.find(';'); semicolon != std::string::npos) mime.resize(semicolon);
  mime = text::trimWhitespace(mime);
  // Streams are refused before the image/video branch, whether the MIME type contains "mpegurl" or
  // the path ends in .m3u8.
  if (mime.find("mpegurl") != std::string::npos) throw MediaDownloadError(MediaDownloadError::streaming);
  std::string urlExtension = lowerPathExtension(response.url);
  if (urlExtension == "m3u8") throw MediaDownloadError(MediaDownloadError::streaming);
  // An image or video MIME type decides alone: its preferred extension must be one of the twelve,
  // otherwise the response is unsupported, whatever the URL says.
  if (mime.starts_with("image/") || mime.starts_with("video/")) {
    std::optional<MediaType> type = MediaTypes::forMimeType(mime);
    if (type && extensions().contains(type->preferredExtension)) return std::string(type->preferredExtension);
    throw MediaDownloadError(MediaDownloadError::unsupported);
  }
  // Any other named type is refused; only an empty type or an octet-stream falls through to the
  // URL and the suggested name.
  if (!mime.empty() && mime != "application/octet-stream" && mime != "binary/octet-stream")
    throw MediaDownloadError(MediaDownloadError::unsupported);
  if (extensions().contains(urlExtension)) return urlExtension;
  std::string suggested = text::asciiLower(pathExtension(suggestedFilename.value_or("")));
  if (extensions().contains(suggested)) return suggested;
  // The placeholder leaves the real type to the file check.
  return std::string(placeholderExtension);
}

std::string MediaDownloadPolicy::filename(std::string_view raw, std::string_view extension) {
  // Invalid UTF-8 is passed through the UTF-32 round trip before NFC normalization.
  std::string valid = text::isValidUtf8(raw) ? std::string(raw) : text::fromUtf32(text::toUtf32(raw));
  std::u32string scalars = text::toUtf32(text::nfc(valid));
  std::u32string kept;
  kept.reserve(scalars.size());
  for (char32_t c : scalars) {
    if (text::isControl(c)) continue;
    // Control characters are dropped, and '/', ':' and '\' become '-', so the result is a single
    // path component.
    kept.push_back(c == U'/' || c == U':' || c == U'\\' ? U'-' : c);
  }
  // Any extension on the input is removed and the given one is appended: filename("Cat.png",
  // "png") gives stem "Cat", then "Cat.png".
  std::string name = deletingPathExtension(text::fromUtf32(kept));
  // Leading and trailing dots and spaces are removed, so ".hidden" keeps its name visible; "..."
  // trims to empty and gets the fallback name.
  std::string stem(trimDotsAndSpaces(name));
  if (stem.empty()) stem = fallbackName;
  // The cut may leave a trailing dot or space, or nothing at all when the
  // first character alone is too long; trim again so the name stays visible
  // and a second pass keeps the same stem.
  stem = std::string(trimDotsAndSpaces(text::graphemePrefixBytes(stem, maxStemBytes)));
  if (stem.empty()) stem = fallbackName;
  stem += '.';
  stem += extension;
  return stem;
}

std::filesystem::path MediaDownloadPolicy::destination(const std::filesystem::path& folder,
                                                       std::string_view filename) {
  // A free plain name is used unchanged.
  std::filesystem::path plain = folder / std::string(filename);
  if (!itemExists(plain)) return plain;
  std::string stem = deletingPathExtension(filename);
  std::string extension = pathExtension(filename);
  // Tries "Cat (1).png", then "Cat (2).png", and so on. The check and the later move are separate
  // steps, and commit() retries when the move finds the name taken.
  for (int number = 1; number <= 9999; ++number) {
    std::string name = stem + " (" + std::to_string(number) + ")." + extension;
    std::filesystem::path candidate = folder / name;
    if (!itemExists(candidate)) return candidate;
  }
  throw MediaDownloadError(MediaDownloadError::folder);
}

namespace {

// Start of the last path component and where it ends (trailing slashes removed).
std::pair<std::size_t, std::size_t> lastComponent(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::size_t slash = path.substr(0, end).rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return {start, end};
}

// Position of the extension's dot within the path, if it has an extension.
std::optional<std::size_t> extensionDot(std::string_view path) {
  auto [start, end] = lastComponent(path);
  // An empty component, as for "" or "/", has no extension.
  if (end <= start) return std::nullopt;
  std::string_view component = path.substr(start, end - start);
  std::size_t dot = component.rfind('.');
  // A dot that starts the component, as in ".hidden", is not an extension; "a.tar.gz" splits at
  // its last dot.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return start + dot;
}

}  // namespace

std::string MediaDownloadPolicy::pathExtension(std::string_view path) {
  std::optional<std::size_t> dot = extensionDot(path);
  if (!dot) return {};
  auto [start, end] = lastComponent(path);
  (void)start;
  // Stops at the component end, so trailing slashes are excluded: "clip.mp4/" gives "mp4".
  return std::string(path.substr(*dot + 1, end - *dot - 1));
}

std::string MediaDownloadPolicy::deletingPathExtension(std::string_view path) {
  std::optional<std::size_t> dot = extensionDot(path);
  if (!dot) return std::string(path);
  // Keeps the directory part but drops the extension and any trailing slashes: "a/b.c/" gives
  // "a/b".
  return std::string(path.substr(0, *dot));
}

}  // namespace mrf
