#pragma once
// URL value type after RFC 3986: strict parsing (or parsing that percent-encodes
// characters a URL may not hold), component access, editing and reference
// resolution. Components are kept exactly as written (percent-encoded); the
// decoded views are computed on request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrf {

struct UrlQueryItem {
  std::string name;                  // as encoded in the URL
  std::optional<std::string> value;  // as encoded; absent when the item has no "="
  bool operator==(const UrlQueryItem&) const = default;
};

class Url {
 public:
  Url() = default;

  // Strict RFC 3986 URI-reference (absolute or relative). nullopt on any
  // character outside the grammar, a bad percent escape, a bad port or an
  // empty text.
  static std::optional<Url> parse(std::string_view text);
  // Like parse(), but first percent-encodes (as UTF-8) every character that a
  // URL may not hold (non-ASCII, space, controls, "\"", "<", ">", "\\", "^",
  // "`", "{", "|", "}", and "%" not followed by two hex digits); "#" after the
  // first one is encoded too. Still nullopt when the structure is invalid
  // (bad port, bad host, empty).
  static std::optional<Url> parseEncodingInvalid(std::string_view text);

  // Components. has*() tells absent from empty ("http://h/?" has an empty query).
  const std::string& scheme() const { return scheme_; }  // as written; empty for relative refs
  std::string schemeLower() const;
  bool hasAuthority() const { return hasAuthority_; }
  const std::optional<std::string>& user() const { return user_; }          // encoded
  const std::optional<std::string>& password() const { return password_; }  // encoded
  bool hasUserInfo() const { return user_.has_value(); }
  const std::string& host() const { return host_; }  // as written (IPv6 keeps its brackets)
  std::string hostLower() const;
  std::optional<std::string> decodedHost() const;
  const std::optional<int>& port() const { return port_; }  // absent when none or empty
  bool hasEmptyPort() const { return emptyPort_; }            // "host:" with no digits
  const std::string& encodedPath() const { return path_; }
  std::string path() const;  // percent-decoded; undecodable escapes stay as written
  const std::optional<std::string>& encodedQuery() const { return query_; }
  const std::optional<std::string>& encodedFragment() const { return fragment_; }
  std::optional<std::string> fragment() const;  // decoded
  // "a=1&b&=&c=" -> {a,1},{b,-},{"",""},{c,""}; an empty query gives no items.
  std::vector<UrlQueryItem> queryItems() const;
  // Value of the first item with this (decoded) name, decoded ("+" kept).
  std::optional<std::string> queryValue(std::string_view name) const;

  bool isAbsolute() const { return !scheme_.empty(); }

  // Editing (values given encoded; callers encode with percentEncode()).
  void setScheme(std::string s) { scheme_ = std::move(s); }
  void setHost(std::string h) { host_ = std::move(h); hasAuthority_ = true; }
  void setPort(std::optional<int> p) { port_ = p; emptyPort_ = false; }
  void setUserInfo(std::optional<std::string> user, std::optional<std::string> password = std::nullopt);
  void setEncodedPath(std::string p) { path_ = std::move(p); }
  void setEncodedQuery(std::optional<std::string> q) { query_ = std::move(q); }
  void setQueryItems(const std::vector<UrlQueryItem>& items);  // empty list removes the query
  void setEncodedFragment(std::optional<std::string> f) { fragment_ = std::move(f); }

  // Text form: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
  std::string toString() const;
  // Resolves a reference against this (absolute) URL, RFC 3986 section 5.2.
  std::optional<Url> resolve(const Url& reference) const;
  std::optional<Url> resolve(std::string_view reference) const;

  bool operator==(const Url& o) const { return toString() == o.toString(); }

 private:
  std::string scheme_;
  bool hasAuthority_ = false;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::string host_;
  std::optional<int> port_;
  bool emptyPort_ = false;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

namespace url {

// Character sets for percent-encoding (characters left as they are).
inline constexpr std::string_view unreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// URLComponents' sets.
extern const std::string_view queryAllowed;     // unreserved + sub-delims + ":@/?" (urlQueryAllowed)
extern const std::string_view pathAllowed;      // unreserved + sub-delims + ":@/"
extern const std::string_view fragmentAllowed;  // unreserved + sub-delims + ":@/?"
extern const std::string_view hostAllowed;      // unreserved + sub-delims + "[]:"

// Percent-encodes every byte of the UTF-8 text that is not in `allowed`.
std::string percentEncode(std::string_view text, std::string_view allowed = unreserved);
// Decodes %XX escapes. nullopt when an escape is malformed or the result is not
// valid UTF-8 (as removingPercentEncoding).
std::optional<std::string> percentDecode(std::string_view text);
// Splits an encoded query at "&" into items, each at its first "=". An empty
// query gives no items.
std::vector<UrlQueryItem> splitQuery(std::string_view encodedQuery);
// Removes dot segments (RFC 3986 5.2.4).
std::string removeDotSegments(std::string_view path);

}  // namespace url
}  // namespace mrf
