/*
 * Sorts a URL into one of six page kinds by its scheme, host and path shape, and maps the kinds to
 * and from their texts. Only https URLs on the exact web host, plus the local home page, can be
 * anything other than other.
 */
#include "web/WorkspacePage.h"

#include "mrf/BuildConfig.h"

#include <array>
#include <string>

namespace mrf {
namespace {

// Indexed by Value, so this order must match the enum's.
constexpr std::array<std::string_view, 6> rawValues{"home", "results", "note", "ai", "account", "other"};

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Accepts exactly 24 characters, each a digit or a lowercase a to f; uppercase hex fails.
bool isLowerHexId(std::string_view s) {
  if (s.size() != 24) return false;
  for (char c : s)
    if (!isLowerHex(c)) return false;
  return true;
}

}  // namespace

std::string_view WorkspacePage::rawValue() const { return rawValues[static_cast<std::size_t>(value_)]; }

std::optional<WorkspacePage> WorkspacePage::fromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < rawValues.size(); ++i)
    if (rawValues[i] == raw) return WorkspacePage(static_cast<Value>(i));
  return std::nullopt;
}

const Url& WorkspacePage::localHome() {
  static const Url home = *Url::parse("marrowfinch://app/home.html");
  return home;
}

WorkspacePage WorkspacePage::detect(const Url& url) {
  if (url == localHome()) return home;
  if (url.scheme() != "https" || !url.hasAuthority() || url.host().empty() || url.host() != build::webHost)
    return other;
  std::string path = url.path();
  // Leading and trailing slashes are ignored, so "/explore/" compares as "explore". An empty path,
  // or one made only of slashes, is home.
  std::size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) return home;
  std::size_t last = path.find_last_not_of('/');
  std::string_view p = std::string_view(path).substr(first, last - first + 1);

  if (p == "explore") return home;
  if (p == "search_result" || p == "search_result_ai") return results;
  if (p == "ai_chat") return ai;
  constexpr std::string_view profile = "user/profile/";
  if (p.starts_with(profile)) {
    std::string_view rest = p.substr(profile.size());
    std::size_t slash = rest.find('/');
    // user/profile/ followed by two such ids is a note. Anything else with a second slash falls
    // through to the checks below.
    if (slash != std::string_view::npos && isLowerHexId(rest.substr(0, slash)) &&
        isLowerHexId(rest.substr(slash + 1)))
      return note;
    // A single non-empty segment after the prefix, such as user/profile/abc, is an account page
    // whether or not it is hex.
    if (!rest.empty() && slash == std::string_view::npos) return account;
  }
  // Any deeper explore or search_result path counts as a note, and its id is not checked.
  if (p.starts_with("explore/") || p.starts_with("search_result/")) return note;
  return other;
}

bool WorkspacePage::isSearchLoginReturn(const Url& url) {
  if (detect(url) != home) return false;
  for (const UrlQueryItem& item : url.queryItems()) {
    auto name = url::percentDecode(item.name);
    // Skips items whose name fails to decode, whose name differs, or that have no value. One
    // matching item is enough.
    if (!name || *name != "source" || !item.value) continue;
    auto value = url::percentDecode(*item.value);
    if (value && *value == "tourist_search") return true;
  }
  return false;
}

}  // namespace mrf
