#include "web/SharedNoteLink.h"

#include "mrf/BuildConfig.h"
#include "platform/Text.h"
#include "web/ShareTextScanner.h"

#include <libsoup/soup.h>

#include <algorithm>

namespace mrf {
namespace {

using Error = SharedNoteLinkError;

// unwrap() accepts a maker-host wrapper only on exactly this path, and shareURL() builds its links
// on it.
constexpr std::string_view makerOpenPath = "/apps/marrowfinch/open/";
// A redirect to one of these paths whose note id canonicalNote() could not read is refused rather
// than followed.
constexpr std::string_view noteLikePrefixes[] = {"/explore/", "/discovery/item/", "/search_result/",
                                                 "/user/profile/"};

std::string lower(std::string_view s) { return text::asciiLower(s); }

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly 24 hex digits, in either case; canonicalNote() lower-cases the id afterwards.
bool isHexId(std::string_view s) {
  return s.size() == 24 && std::all_of(s.begin(), s.end(), isHex);
}

// ^/(?:explore/|discovery/item/|search_result/|user/profile/[a-fA-F0-9]{24}/)([a-fA-F0-9]{24})/?$
std::optional<std::string_view> noteIdentifier(std::string_view path) {
  std::string_view rest;
  // Each branch strips its prefix by that prefix's length: 9, 16, 15 and 14 bytes.
  if (path.starts_with("/explore/"))
    rest = path.substr(9);
  else if (path.starts_with("/discovery/item/"))
    rest = path.substr(16);
  else if (path.starts_with("/search_result/"))
    rest = path.substr(15);
  else if (path.starts_with("/user/profile/")) {
    rest = path.substr(14);
    // A profile path must carry a 24-hex user id and a slash before the note id, so 25 more bytes
    // are removed, e.g. "/user/profile/<24 hex>/<24 hex>".
    if (rest.size() < 25 || !isHexId(rest.substr(0, 24)) || rest[24] != '/') return std::nullopt;
    rest = rest.substr(25);
  } else {
    return std::nullopt;
  }
  // One trailing slash is allowed; a second one stays in rest and fails the hex test.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (!isHexId(rest)) return std::nullopt;
  return rest;
}

bool isShortSegmentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// ^/[A-Za-z0-9_-]+(?:/[A-Za-z0-9_-]+)*/?$
bool isShortPath(std::string_view path) {
  // "/" alone, or anything not starting with a slash, is no short path.
  if (path.size() < 2 || path[0] != '/') return false;
  std::string_view body = path.substr(1);
  // Only one trailing slash is dropped; any further slash leaves an empty segment.
  if (body.ends_with('/')) body.remove_suffix(1);
  if (body.empty()) return false;
  std::size_t segment = 0;
  for (char c : body) {
    if (c == '/') {
      // An empty segment between slashes, e.g. "/a//b", is refused here.
      if (segment == 0) return false;
      segment = 0;
    } else if (isShortSegmentChar(c)) {
      ++segment;
    } else {
      return false;
    }
  }
  // Also refuses a body that ends in a slash after the first one was dropped: "/a//" leaves "a/"
  // and a final segment of 0.
  return segment > 0;
}

bool hasNoPort(const Url& url) { return !url.port().has_value(); }

// Reports a failure to parse the text canonicalNote() builds as malformedURL.
Url mustParse(const std::string& text) {
  auto url = Url::parse(text);
  if (!url) throw Error(Error::malformedURL);
  return *url;
}

// A dotted word is a host only when its last label is a public suffix:
// "Dr.Jart" or "node.js" is a search, "example.org" a link.
bool isPublicSuffixLabel(std::string_view label) {
  // The scanner passes the label as written, so it is lower-cased before the suffix lookup.
  return soup_tld_domain_is_public_suffix(lower(label).c_str());
}

// The service's app writes its share links with "http"; the resolver and the
// web view speak https only, so such a link on the service's own hosts is read
// as the same link over https. Anything else is left to the https-only check.
std::string upgradedServiceLink(std::string text) {
  // Raw problems throw here before any rewriting is tried.
  SharedNoteLink::validateRaw(text);
  auto url = Url::parseEncodingInvalid(text);
  // Only an http link with an authority and no user info can be upgraded; any other text is
  // returned unchanged for parse() to judge.
  if (!url || url->schemeLower() != "http" || !url->hasAuthority() || url->hasUserInfo()) return text;
  const std::string host = url->hostLower();
  if (!SharedNoteLink::shortHosts().contains(host) && !SharedNoteLink::pageHosts().contains(host)) return text;
  if (url->port() && *url->port() != 80) return text;
  url->setScheme("https");
  url->setPort(std::nullopt);
  return url->toString();
}

// Replaces invalid UTF-8 by U+FFFD so the scanner and the checks see scalars.
std::string sanitized(std::string_view s) {
  // Valid text is copied as it is; only invalid text goes through the UTF-32 round trip.
  if (text::isValidUtf8(s)) return std::string(s);
  return text::fromUtf32(text::toUtf32(s));
}

}  // namespace

const std::set<std::string>& SharedNoteLink::pageHosts() {
  // Built once and lower-cased, so comparisons with hostLower() match however the build constants
  // are written.
  static const std::set<std::string> hosts{lower(build::webHost), lower(build::serviceDomain)};
  return hosts;
}

const std::set<std::string>& SharedNoteLink::shortHosts() {
  static const std::set<std::string> hosts{lower(build::shortDomainA), "www." + lower(build::shortDomainA),
                                           lower(build::shortDomainB), "www." + lower(build::shortDomainB)};
  return hosts;
}

void SharedNoteLink::validateRaw(std::string_view s) {
  // The length check runs first, so over-long input is reported as too long rather than malformed.
  if (s.size() > maximumURLBytes) throw Error(Error::inputTooLong);
  if (s.empty()) throw Error(Error::malformedURL);
  // A backslash is refused outright, whatever a URL parser would make of it.
  if (s.find('\\') != std::string_view::npos) throw Error(Error::malformedURL);
  if (!text::isValidUtf8(s)) throw Error(Error::malformedURL);
  // Any white space, line break or control character anywhere rejects the text.
  for (char32_t c : text::toUtf32(s))
    if (text::isWhitespaceOrNewline(c) || text::isControl(c)) throw Error(Error::malformedURL);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Every "%" must begin a two-hex-digit escape, so "%4" at the end or "%zz" throws.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) throw Error(Error::malformedURL);
    i += 2;
  }
  auto decoded = url::percentDecode(s);
  // The decoded text must hold no control character either, so "%0A" is refused just like a raw
  // line break.
  if (!decoded || text::containsControl(*decoded)) throw Error(Error::malformedURL);
}

std::vector<SharedNoteLink::QueryItem> SharedNoteLink::queryItems(const std::optional<std::string>& query) {
  std::vector<QueryItem> items;
  if (!query) return items;
  // Names are decoded and must not be empty; values stay percent-encoded.
  for (UrlQueryItem& raw : url::splitQuery(*query)) {
    auto name = url::percentDecode(raw.name);
    if (!name || name->empty()) throw Error(Error::malformedURL);
    items.push_back({std::move(*name), std::move(raw.value)});
  }
  return items;
}

std::vector<SharedNoteLink::QueryItem> SharedNoteLink::queryItems(const Url& components) {
  return queryItems(components.encodedQuery());
}

Url SharedNoteLink::checked(const Url& url) {
  // The URL's serialised text must pass the same raw checks as typed input.
  validateRaw(url.toString());
  if (!url.isAbsolute()) throw Error(Error::unsupportedURL);
  const std::string scheme = url.schemeLower();
  // Only https and the app's marrowfinch scheme pass.
  if (scheme != "https" && scheme != "marrowfinch") throw Error(Error::unsupportedURL);
  // An empty host, or one that still holds a "%", is refused.
  if (!url.hasAuthority() || url.host().empty() || url.host().find('%') != std::string::npos)
    throw Error(Error::unsupportedURL);
  if (url.hasUserInfo() || url.password()) throw Error(Error::unsupportedURL);
  // Only port 443 may be written explicitly.
  if (url.port() && *url.port() != 443) throw Error(Error::unsupportedURL);
  (void)queryItems(url);
  return url;
}

Url SharedNoteLink::parse(std::string_view text) {
  validateRaw(text);
  auto url = Url::parseEncodingInvalid(text);
  if (!url) throw Error(Error::malformedURL);
  return checked(*url);
}

std::optional<Url> SharedNoteLink::canonicalNote(const Url& c) {
  // Only an https URL on a page host can be a note.
  if (c.schemeLower() != "https" || !pageHosts().contains(c.hostLower())) return std::nullopt;
  auto id = noteIdentifier(c.encodedPath());
  if (!id) return std::nullopt;
  std::string text = "https://";
  text += build::webHost;
  text += "/explore/";
  // The canonical form always uses build::webHost and a lower-case id, so both page hosts and any
  // case of the id give the same text.
  text += lower(*id);

  std::string query;
  bool seenToken = false, seenSource = false;
  // Only xsec_token and xsec_source are kept, in the order they appear; every other query item is
  // dropped.
  for (const QueryItem& item : queryItems(c)) {
    bool* seen = item.name == "xsec_token" ? &seenToken : item.name == "xsec_source" ? &seenSource : nullptr;
    if (!seen) continue;
    // A repeated, valueless or empty token or source throws rather than having one picked.
    if (*seen || !item.value || item.value->empty()) throw Error(Error::malformedURL);
    *seen = true;
    if (!query.empty()) query += '&';
    query += item.name;
    query += '=';
    query += *item.value;
  }
  if (!query.empty()) text += "?" + query;
  return mustParse(text);
}

bool SharedNoteLink::isShort(const Url& c) {
  // The path is capped at 512 bytes before the pattern check.
  return c.schemeLower() == "https" && shortHosts().contains(c.hostLower()) && c.encodedPath().size() <= 512 &&
         isShortPath(c.encodedPath());
}

Url SharedNoteLink::unwrap(const Url& url, int depth) {
  // Checked again at each level, so unwrap() also holds its rules for a Url that did not come
  // through parse().
  const Url c = checked(url);
  const std::string host = c.hasAuthority() ? c.hostLower() : std::string();
  const std::string scheme = c.schemeLower();

  std::optional<std::string> payloadQuery;
  bool wrapper = false;
  if (scheme == "marrowfinch") {
    // depth counts the wrappers already removed; at maximumWrapperDepth another wrapper throws
    // before its payload is read.
    if (depth >= maximumWrapperDepth) throw Error(Error::wrapperDepthExceeded);
    const std::string& path = c.encodedPath();
    if (host != "open" || !(path.empty() || path == "/") || !hasNoPort(c) || c.encodedFragment())
      throw Error(Error::invalidWrapper);
    payloadQuery = c.encodedQuery();
    wrapper = true;
  } else if (host == lower(build::makerHost)) {
    if (depth >= maximumWrapperDepth) throw Error(Error::wrapperDepthExceeded);
    if (scheme != "https" || c.encodedPath() != makerOpenPath) throw Error(Error::invalidWrapper);
    // The maker page carries the payload in the fragment, as shareURL() writes it, or in the
    // query, never in both; an empty fragment throws.
    if (c.encodedFragment()) {
      if (c.encodedQuery() || c.encodedFragment()->empty()) throw Error(Error::invalidWrapper);
      payloadQuery = c.encodedFragment();
    } else {
      payloadQuery = c.encodedQuery();
    }
    wrapper = true;
  }

  if (wrapper) {
    std::vector<QueryItem> items = queryItems(payloadQuery);
    // The payload must be exactly one item named url with a non-empty value.
    if (items.size() != 1 || items[0].name != "url" || !items[0].value || items[0].value->empty())
      throw Error(Error::invalidWrapper);
    // queryItems() leaves values encoded, so the value is decoded here, then parsed and unwrapped
    // as a new link one level deeper.
    auto decoded = url::percentDecode(*items[0].value);
    if (!decoded) throw Error(Error::invalidWrapper);
    return unwrap(parse(*decoded), depth + 1);
  }

  // Not a wrapper: a readable note wins, a short link is returned as it is, and anything else is
  // unsupported.
  if (auto note = canonicalNote(c)) return *note;
  if (isShort(c)) return c;
  throw Error(Error::unsupportedURL);
}

std::optional<Url> SharedNoteLink::extract(std::string_view rawText) {
  // The length is checked again after sanitizing, because each invalid byte becomes a three-byte
  // U+FFFD.
  if (rawText.size() > maximumTextBytes) throw Error(Error::inputTooLong);
  const std::string owned = sanitized(rawText);
  const std::string_view text = owned;
  if (text.size() > maximumTextBytes) throw Error(Error::inputTooLong);

  // A dotted word starts a candidate only when its last label is a public suffix, so "node.js"
  // starts none.
  const std::vector<sharetext::Span> found = sharetext::candidates(text, isPublicSuffixLabel);
  // Every scheme marker must lie inside a candidate (both lists are in order).
  std::size_t k = 0;
  for (const sharetext::Span& marker : sharetext::schemeMarkers(text)) {
    while (k < found.size() && found[k].end <= marker.begin) ++k;
    if (k == found.size() || marker.begin < found[k].begin) throw Error(Error::malformedURL);
  }
  if (found.empty()) {
    // With no candidate, a stray "://" or a word such as "https :" still signals a broken link, so
    // it throws instead of reporting that there is no link.
    if (text.find("://") != std::string_view::npos || sharetext::hasBareSchemeName(text))
      throw Error(Error::malformedURL);
    return std::nullopt;
  }

  std::vector<Url> distinct;
  std::set<std::string> seen;
  for (const sharetext::Span& span : found) {
    std::string_view candidate = text.substr(span.begin, span.end - span.begin);
    // The scanner does not stop at "前往", so everything from it on is cut from the candidate.
    if (std::size_t cut = candidate.find("前往"); cut != std::string_view::npos) candidate = candidate.substr(0, cut);
    // Trailing punctuation is trimmed, e.g. "example.org/x)." becomes "example.org/x".
    while (!candidate.empty() && std::string_view(".,;!)]}").find(candidate.back()) != std::string_view::npos)
      candidate.remove_suffix(1);
    std::string linkText(candidate);
    if (linkText.find("://") == std::string::npos) linkText.insert(0, "https://");
    // Every candidate must upgrade, parse and unwrap; any failure throws for the whole text.
    Url link = unwrap(parse(upgradedServiceLink(std::move(linkText))), 0);
    // Links are merged by their final form, so the same note shared twice counts once.
    if (seen.insert(link.toString()).second) distinct.push_back(std::move(link));
  }
  // found is not empty here, so distinct holds at least one link, and two or more different links
  // throw.
  if (distinct.size() != 1) throw Error(Error::multipleLinks);
  return distinct.front();
}

std::optional<Url> SharedNoteLink::destination(const Url& url) noexcept {
  try {
    // Any failure, and any valid link that is not a note, such as a short link, gives nullopt.
    return canonicalNote(checked(url));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Url> SharedNoteLink::shareURL(const Url& url) noexcept {
  try {
    auto note = canonicalNote(checked(url));
    if (!note) return std::nullopt;
    std::string text = "https://";
    text += lower(build::makerHost);
    text += makerOpenPath;
    text += "#url=";
    // The canonical note is percent-encoded in full except for unreserved characters and goes in
    // the fragment, which unwrap() reads back as the payload.
    text += url::percentEncode(note->toString(), url::unreserved);
    // A result over maximumURLBytes would fail validateRaw(), so none is returned.
    if (text.size() > maximumURLBytes) return std::nullopt;
    return Url::parse(text);
  } catch (...) {
    return std::nullopt;
  }
}

Url SharedNoteLink::redirectTarget(std::string_view location, const Url& base) {
  // The location is validated as raw text, then resolved against base, so a relative redirect
  // works.
  validateRaw(location);
  auto reference = Url::parseEncodingInvalid(location);
  if (!reference) throw Error(Error::invalidRedirect);
  auto absolute = base.resolve(*reference);
  if (!absolute || !absolute->isAbsolute()) throw Error(Error::invalidRedirect);
  const Url c = checked(*absolute);
  // A redirect may stay on a page host or go to a short link only.
  if (c.schemeLower() != "https" || !c.hasAuthority() || c.host().empty() ||
      !(pageHosts().contains(c.hostLower()) || isShort(c)))
    throw Error(Error::invalidRedirect);
  if (auto note = canonicalNote(c)) return *note;
  // A note-like path whose id canonicalNote() refused is invalid rather than followed.
  for (std::string_view prefix : noteLikePrefixes)
    if (c.encodedPath().starts_with(prefix)) throw Error(Error::invalidRedirect);
  // The decoded path is searched in lower case, so "Login" or "CAPTCHA" anywhere in it also gives
  // loginRequired.
  const std::string path = lower(c.path());
  if (path.find("login") != std::string::npos || path.find("captcha") != std::string::npos)
    throw Error(Error::loginRequired);
  Url next = c;
  // The fragment is dropped and the URL is re-parsed from its text before it is returned as the
  // next target.
  next.setEncodedFragment(std::nullopt);
  auto rebuilt = Url::parse(next.toString());
  if (!rebuilt) throw Error(Error::invalidRedirect);
  return *rebuilt;
}

}  // namespace mrf
