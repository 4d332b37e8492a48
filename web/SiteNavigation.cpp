/*
 * Decides which service URLs count as the app's own and which link leaves the app. secureURL keeps
 * the service domain and upgrades http. shareableNoteURL cuts a note page down to its token and
 * source items. noteURL chooses between the page's link and an original one, and externalURL picks
 * what the browser opens. Each returns nullopt for a URL it rejects, so the callers chain them. A
 * rebuilt URL goes through Url::parse again before it is returned.
 */
#include "web/SiteNavigation.h"

#include "mrf/BuildConfig.h"
#include "web/WorkspacePage.h"

#include <string>
#include <string_view>
#include <vector>

namespace mrf {
namespace {

// Gives the lower-cased last path segment, used to tell whether two note links name the same note.
// Trailing slashes are stripped first, but a lone "/" stays, so "/explore/ABC/" gives "abc". Only
// ASCII letters are folded.
std::string lastPathComponentLower(const Url& url) {
  std::string path = url.path();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty()) last = path;  // "/" itself
  for (char& c : last)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return last;
}

// True when any query item's decoded name is xsec_token, whatever its value. A name that fails to
// decode never matches.
bool hasTokenItem(const Url& url) {
  for (const UrlQueryItem& item : url.queryItems())
    if (url::percentDecode(item.name) == std::optional<std::string>("xsec_token")) return true;
  return false;
}

}  // namespace

std::optional<Url> SiteNavigation::secureURL(const Url& url) {
  if (!url.hasAuthority() || url.host().empty()) return std::nullopt;
  const std::string host = url.hostLower();
  const std::string domain = build::serviceDomain;
  // Matches the domain itself or a real subdomain, because the character before the suffix must be
  // a dot. With domain "example.com", "a.example.com" passes and "badexample.com" does not.
  bool onDomain = host == domain ||
                  (host.size() >= domain.size() + 1 && host.ends_with(domain) &&
                   host[host.size() - domain.size() - 1] == '.');
  if (!onDomain) return std::nullopt;
  // Credentials in the authority reject the URL outright; they are never stripped.
  if (url.hasUserInfo() || url.password()) return std::nullopt;
  if (url.scheme() == "https") return url;
  if (url.scheme() == "http") {
    Url upgraded = url;
    upgraded.setScheme("https");
    if (url.port() && *url.port() == 80) upgraded.setPort(std::nullopt);
    // Rebuild through the parser so the result is a well-formed URL.
    return Url::parse(upgraded.toString());
  }
  return std::nullopt;
}

bool SiteNavigation::isCancellation(const PortableError& error) {
  return error.is(errordomain::url, urlerror::cancelled) || error.is(errordomain::webKit, 102);
}

std::optional<Url> SiteNavigation::shareableNoteURL(const Url& url) {
  // Compares the host exactly and case-sensitively, unlike secureURL's lower-cased suffix match,
  // so subdomains and http never qualify.
  if (url.scheme() != "https" || url.host() != build::webHost) return std::nullopt;
  if (WorkspacePage::detect(url) != WorkspacePage::note) return std::nullopt;
  if (url.hasUserInfo() || url.password()) return std::nullopt;

  std::string query;
  bool seenToken = false, seenSource = false;
  for (const UrlQueryItem& item : url.queryItems()) {
    auto name = url::percentDecode(item.name);
    // A query item whose name does not percent-decode makes the whole URL unshareable.
    if (!name) return std::nullopt;
    bool* seen = *name == "xsec_token" ? &seenToken : *name == "xsec_source" ? &seenSource : nullptr;
    if (!seen) continue;
    // A repeated token or source item rejects the URL rather than picking one of them.
    if (*seen) return std::nullopt;
    *seen = true;
    // Each kept item needs a non-empty value, so "xsec_token=" or a bare "xsec_token" rejects the
    // URL.
    if (!item.value || item.value->empty()) return std::nullopt;
    if (!query.empty()) query += '&';
    // The encoded name and value are copied as they are. "?a=1&xsec_source=s&xsec_token=t" becomes
    // "xsec_source=s&xsec_token=t", in page order.
    query.append(item.name).append("=").append(*item.value);
  }
  Url result = url;
  // When no items are kept, the query is removed entirely rather than left as an empty "?".
  result.setEncodedQuery(query.empty() ? std::nullopt : std::optional<std::string>(query));
  result.setEncodedFragment(std::nullopt);
  return Url::parse(result.toString());
}

std::optional<Url> SiteNavigation::noteURL(const Url& url, const std::optional<Url>& original) {
  auto s = shareableNoteURL(url);
  if (!s) return std::nullopt;
  if (hasTokenItem(*s)) return s;
  if (original) {
    // The original wins only if it is itself a shareable note whose last path segment matches,
    // ignoring case.
    if (auto o = shareableNoteURL(*original); o && lastPathComponentLower(*s) == lastPathComponentLower(*o))
      return o;
  }
  return s;
}

std::optional<Url> SiteNavigation::externalURL(const std::optional<Url>& current,
                                               const std::optional<Url>& lastAttempt, bool failureVisible,
                                               const std::optional<Url>& original) {
  // While a load failure is showing, the failed URL is what gets opened, provided it is on the
  // domain.
  if (failureVisible && lastAttempt) {
    if (auto secure = secureURL(*lastAttempt)) return secure;
  }
  if (current) {
    if (auto c = secureURL(*current)) {
      if (auto note = noteURL(*c, original)) return note;
      return c;
    }
  }
  // Used when there is no usable current URL: the last attempt is opened even with no failure
  // showing.
  if (lastAttempt) return secureURL(*lastAttempt);
  return std::nullopt;
}

}  // namespace mrf
