/*
 * Parses, edits, prints and resolves URL references by RFC 3986 rules, keeping every component in
 * its percent-encoded form. parse cuts the text in a fixed order: scheme, then fragment, then
 * query, then authority, then path. It checks each part against its component's character set with
 * validComponent. parseEncodingInvalid escapes the same parts with appendEncoded and hands the
 * rebuilt text back to parse. The accessors decode only when asked, toString joins the fields
 * again, and resolve merges a reference into an absolute base before cleaning the path with
 * removeDotSegments.
 */
#include "platform/Url.h"

#include "platform/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>

namespace mrf {
namespace {

constexpr std::string_view subDelims = "!$&'()*+,;=";

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Callers check isHex first; the last branch treats any remaining character as one of A to F.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return subDelims.find(c) != std::string_view::npos; }

// Checks that every character is in the component's set and every "%" starts an escape.
template <typename Allowed>
bool validComponent(std::string_view s, Allowed allowed) {
  // A '%' needs two more characters: for "%4" at the end, i + 2 equals the size and the check
  // fails, while "%41" passes and skips both digits. Bytes 0x80 and above are in no allowed set,
  // so raw UTF-8 fails here.
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

// RFC 3986 component sets as predicates: path adds '/', query and fragment add '/' and '?',
// userinfo drops '@', and reg-name drops both ':' and '@'.
bool pchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }
bool pathChar(char c) { return pchar(c) || c == '/'; }
bool queryChar(char c) { return pchar(c) || c == '/' || c == '?'; }
bool userInfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
bool regNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }

// "[" ( IPv6address / IPvFuture ) "]". IPv6 goes to the system's parser, whose
// grammar (RFC 4291 text forms, dotted quads without leading zeros) is the one
// RFC 3986 writes; it knows no zone identifiers, nor does RFC 3986.
bool validIpLiteral(std::string_view s) {
  // A size of at least 3 leaves at least one character between the brackets, so in[0] is readable.
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  std::string_view in = s.substr(1, s.size() - 2);
  if (in[0] == 'v' || in[0] == 'V') {
    // IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
    std::size_t dot = in.find('.');
    // dot < 2 demands at least one hex digit after the 'v', and dot + 1 >= size demands at least
    // one character after the dot: "v1.x" passes, while "v.x" and "v1." fail.
    if (dot == std::string_view::npos || dot < 2 || dot + 1 >= in.size()) return false;
    for (std::size_t i = 1; i < dot; ++i)
      if (!isHex(in[i])) return false;
    for (std::size_t i = dot + 1; i < in.size(); ++i)
      if (!(isUnreserved(in[i]) || isSubDelim(in[i]) || in[i] == ':')) return false;
    return true;
  }
  // The longest IPv6 text is 45 characters (with a dotted quad at the end).
  if (in.size() > 45) return false;
  for (char c : in)
    if (!(isHex(c) || c == ':' || c == '.')) return false;
  // inet_pton takes a NUL-terminated string, hence the copy.
  const std::string literal(in);
  in6_addr address{};
  return inet_pton(AF_INET6, literal.c_str(), &address) == 1;
}

// Returns the index of the first ':' when everything before it is a valid scheme. "a:b" gives 1,
// while "1a:b" and "a/b:c" give nullopt and are read as relative references.
std::optional<std::size_t> schemeEnd(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return std::nullopt;
}

// Takes the authority without its leading "//". user and password are set only when an '@'
// appears, and host is set on every successful return.
bool parseAuthority(std::string_view auth, std::optional<std::string>& user, std::optional<std::string>& password,
                    std::string& host, std::optional<int>& port, bool& emptyPort) {
  std::size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = auth.substr(0, at);
    // userInfoChar excludes '@', so an authority with two '@' fails here. The first ':' splits the
    // fields: "a:b:c@h" gives user "a" and password "b:c".
    if (!validComponent(info, userInfoChar)) return false;
    std::size_t colon = info.find(':');
    if (colon == std::string_view::npos) {
      user = std::string(info);
    } else {
      user = std::string(info.substr(0, colon));
      password = std::string(info.substr(colon + 1));
    }
    auth = auth.substr(at + 1);
  }
  std::string_view hostPart;
  std::string_view rest;
  // A bracketed host ends at the first ']', and whatever follows it must be a port.
  if (!auth.empty() && auth[0] == '[') {
    std::size_t close = auth.find(']');
    if (close == std::string_view::npos) return false;
    hostPart = auth.substr(0, close + 1);
    if (!validIpLiteral(hostPart)) return false;
    rest = auth.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else {
    // For a reg-name the first ':' starts the port, and a second ':' lands in the digits and fails
    // the digit check.
    std::size_t colon = auth.find(':');
    hostPart = auth.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : auth.substr(colon);
    if (!validComponent(hostPart, regNameChar)) return false;
  }
  host = std::string(hostPart);
  // rest starts with ':' here. "h:" sets emptyPort, and "h:080" gives port 80, which toString
  // later writes as "80".
  if (!rest.empty()) {
    std::string_view digits = rest.substr(1);
    if (digits.empty()) {
      emptyPort = true;
    } else {
      for (char c : digits)
        if (!isDigit(c)) return false;
      // Capping the port at five digits before from_chars keeps the int in range; 65536 to 99999
      // are then rejected by value.
      if (digits.size() > 5) return false;
      int value = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (value > 65535) return false;
      port = value;
    }
  }
  return true;
}

// Encodes what a URL component may not hold; keeps valid escapes.
template <typename Allowed>
void appendEncoded(std::string& out, std::string_view s, Allowed allowed) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out.append(s.substr(i, 3));
      i += 2;
    } else if (c < 0x80 && c != '%' && allowed(static_cast<char>(c))) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
}

// Decodes each lead byte with its continuation bytes and rejects overlong forms, surrogates and
// values above U+10FFFF. A stray continuation byte or a longer lead byte fails at the final else.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // The last continuation byte sits at i + n, so that index must exist.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Folds only ASCII letters; every other byte is copied unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

namespace url {

const std::string_view queryAllowed =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?";
const std::string_view pathAllowed =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";
const std::string_view fragmentAllowed = queryAllowed;
const std::string_view hostAllowed =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=[]:";

// None of this namespace's sets keeps '%', so with them an existing escape is encoded again: "%41"
// becomes "%2541".
std::string percentEncode(std::string_view text, std::string_view allowed) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80 && allowed.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Bytes are decoded first and the whole result is then checked as UTF-8, so "%C3%A9" decodes while
// "%C3" alone gives nullopt.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  if (!validUtf8(out)) return std::nullopt;
  return out;
}

// Trace for "/a/b/../c": the plain branch moves "/a" and then "/b" to output. "/../" leaves input
// "/c" and cuts output back to "/a", and the last step gives "/a/c".
std::string removeDotSegments(std::string_view path) {
  std::string input(path);
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      std::size_t slash = output.rfind('/');
      // Drops the last output segment together with its '/'; when output has no '/', all of it
      // goes.
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // Moves one segment, with its leading '/', from input to output.
      std::size_t start = input[0] == '/' ? 1 : 0;
      std::size_t next = input.find('/', start);
      if (next == std::string::npos) next = input.size();
      output.append(input, 0, next);
      input.erase(0, next);
    }
  }
  return output;
}

}  // namespace url

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Url u;
  std::string_view rest = text;
  if (auto end = schemeEnd(text)) {
    u.scheme_ = std::string(text.substr(0, *end));
    rest = text.substr(*end + 1);
  }
  // The fragment is cut at the first '#', then the query at the first '?' before it, so "a?b#c?d"
  // gives query "b" and fragment "c?d".
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    std::string_view frag = rest.substr(hash + 1);
    if (!validComponent(frag, queryChar)) return std::nullopt;
    u.fragment_ = std::string(frag);
    rest = rest.substr(0, hash);
  }
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    if (!validComponent(query, queryChar)) return std::nullopt;
    u.query_ = std::string(query);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    u.hasAuthority_ = true;
    if (!parseAuthority(auth, u.user_, u.password_, u.host_, u.port_, u.emptyPort_)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (u.scheme_.empty()) {
    // path-noscheme: a first segment may not hold ":".
    std::size_t colon = rest.find(':');
    // With no '/' at all, find returns npos and any ':' fails. "a:b" is read as having a scheme,
    // but "1:b" is rejected.
    if (colon != std::string_view::npos && colon < rest.find('/')) return std::nullopt;
  }
  if (!validComponent(rest, pathChar)) return std::nullopt;
  u.path_ = std::string(rest);
  return u;
}

// Splits the text as parse does and escapes each part with its component's set. parse then still
// rejects bad ports, bad IP literals and empty text.
std::optional<Url> Url::parseEncodingInvalid(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string fixed;
  fixed.reserve(text.size() + 16);
  std::string_view rest = text;
  if (auto end = schemeEnd(text)) {
    fixed.append(text.substr(0, *end + 1));
    rest = text.substr(*end + 1);
  }
  std::string_view fragment;
  bool hasFragment = false;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    hasFragment = true;
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  bool hasQuery = false;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    hasQuery = true;
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    // The search starts after the "//" so it finds the slash that ends the authority. The "//"
    // itself stays in auth, which is why '/' is in this set.
    std::size_t slash = rest.find('/', 2);
    std::string_view auth = rest.substr(0, slash);
    // Authorities keep their structure; only non-ASCII and stray characters are escaped.
    appendEncoded(fixed, auth, [](char c) {
      return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '[' || c == ']' || c == '/';
    });
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  appendEncoded(fixed, rest, pathChar);
  if (hasQuery) {
    fixed.push_back('?');
    appendEncoded(fixed, query, queryChar);
  }
  if (hasFragment) {
    fixed.push_back('#');
    // A second '#' belongs to the fragment; it is not in queryChar and comes out as "%23".
    appendEncoded(fixed, fragment, queryChar);
  }
  return parse(fixed);
}

std::string Url::schemeLower() const { return lower(scheme_); }
std::string Url::hostLower() const { return lower(host_); }
std::optional<std::string> Url::decodedHost() const { return url::percentDecode(host_); }

std::string Url::path() const {
  auto decoded = url::percentDecode(path_);
  // A failed decode, such as one that leaves invalid UTF-8, returns the path exactly as stored.
  return decoded ? *decoded : path_;
}

std::optional<std::string> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  auto decoded = url::percentDecode(*fragment_);
  return decoded ? decoded : fragment_;
}

std::vector<UrlQueryItem> Url::queryItems() const {
  return query_ ? url::splitQuery(*query_) : std::vector<UrlQueryItem>();
}

std::vector<UrlQueryItem> url::splitQuery(std::string_view encodedQuery) {
  std::vector<UrlQueryItem> items;
  if (encodedQuery.empty()) return items;
  for (std::string_view item : text::split(encodedQuery, '&')) {
    // An item with several '=' splits at the first: "a=b=c" gives name "a" and value "b=c".
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      items.push_back({std::string(item), std::nullopt});
    else
      items.push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))});
  }
  return items;
}

// Names are compared after decoding. A matching item without '=' yields an empty string rather
// than nullopt, and an undecodable value comes back still encoded.
std::optional<std::string> Url::queryValue(std::string_view name) const {
  for (const auto& item : queryItems()) {
    auto decodedName = url::percentDecode(item.name);
    if (decodedName && *decodedName == name) {
      if (!item.value) return std::string();
      auto decoded = url::percentDecode(*item.value);
      return decoded ? decoded : item.value;
    }
  }
  return std::nullopt;
}

void Url::setUserInfo(std::optional<std::string> user, std::optional<std::string> password) {
  user_ = std::move(user);
  // A password without a user is dropped, since toString writes the password only inside the user
  // part.
  password_ = user_ ? std::move(password) : std::nullopt;
}

void Url::setQueryItems(const std::vector<UrlQueryItem>& items) {
  if (items.empty()) {
    query_.reset();
    return;
  }
  // Items are joined as given, without encoding. A lone item with an empty name and no value
  // yields a present but empty query, which queryItems reads back as no items.
  std::string q;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) q.push_back('&');
    q += items[i].name;
    if (items[i].value) {
      q.push_back('=');
      q += *items[i].value;
    }
  }
  query_ = std::move(q);
}

std::string Url::toString() const {
  std::string out;
  if (!scheme_.empty()) {
    out += scheme_;
    out.push_back(':');
  }
  if (hasAuthority_) {
    out += "//";
    if (user_) {
      out += *user_;
      if (password_) {
        out.push_back(':');
        out += *password_;
      }
      out.push_back('@');
    }
    out += host_;
    // A set port takes precedence, and a bare ':' is written only for a parsed "host:" with no
    // digits, so that form round-trips.
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    } else if (emptyPort_) {
      out.push_back(':');
    }
  }
  out += path_;
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  // parse rejects empty text, so "" becomes a default Url with no scheme, authority or path; that
  // resolves to the base with its query but without its fragment.
  auto ref = reference.empty() ? std::optional<Url>(Url()) : parse(reference);
  if (!ref) return std::nullopt;
  return resolve(*ref);
}

std::optional<Url> Url::resolve(const Url& r) const {
  // Only a base with a scheme can resolve; a relative base gives nullopt.
  if (!isAbsolute()) return std::nullopt;
  Url t;
  // Without an authority a path may not begin with "//": written out, it would
  // read back as a host. "/." keeps the same path and its text unambiguous.
  auto unambiguous = [](Url& u) {
    // Base "x:/a" with "..//b" merges to "/..//b", and removeDotSegments turns that into "//b".
    // With no authority, the path becomes "/.//b".
    if (!u.hasAuthority_ && u.path_.size() >= 2 && u.path_[0] == '/' && u.path_[1] == '/') u.path_ = "/." + u.path_;
  };
  // A reference with its own scheme is taken whole; only its dot segments are removed.
  if (!r.scheme_.empty()) {
    t = r;
    t.path_ = url::removeDotSegments(r.path_);
    unambiguous(t);
    return t;
  }
  t.scheme_ = scheme_;
  if (r.hasAuthority_) {
    t.hasAuthority_ = true;
    t.user_ = r.user_;
    t.password_ = r.password_;
    t.host_ = r.host_;
    t.port_ = r.port_;
    t.emptyPort_ = r.emptyPort_;
    t.path_ = url::removeDotSegments(r.path_);
    t.query_ = r.query_;
  } else {
    t.hasAuthority_ = hasAuthority_;
    t.user_ = user_;
    t.password_ = password_;
    t.host_ = host_;
    t.port_ = port_;
    t.emptyPort_ = emptyPort_;
    // An empty reference path keeps the base path and takes the base query unless the reference
    // has one.
    if (r.path_.empty()) {
      t.path_ = path_;
      t.query_ = r.query_ ? r.query_ : query_;
    } else {
      if (r.path_[0] == '/') {
        t.path_ = url::removeDotSegments(r.path_);
      } else {
        std::string merged;
        if (hasAuthority_ && path_.empty()) {
          merged = "/" + r.path_;
        } else {
          std::size_t slash = path_.rfind('/');
          merged = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + r.path_;
        }
        t.path_ = url::removeDotSegments(merged);
      }
      t.query_ = r.query_;
    }
  }
  // The fragment comes from the reference on both paths through this branch, so a base fragment is
  // never kept.
  t.fragment_ = r.fragment_;
  unambiguous(t);
  return t;
}

}  // namespace mrf
