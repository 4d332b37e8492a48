// Feeds arbitrary bytes to the URL type: strict and encoding parses, the text
// form, query items, percent coding and reference resolution. A parsed URL's
// text reads back as the same URL, and so does every resolved reference.
#include "fuzz/FuzzCheck.h"
#include "platform/Text.h"
#include "platform/Url.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using mrf::Url;
using mrf::fuzz::require;

bool sameParts(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.hasAuthority() == b.hasAuthority() && a.user() == b.user() &&
         a.password() == b.password() && a.host() == b.host() && a.port() == b.port() &&
         a.hasEmptyPort() == b.hasEmptyPort() && a.encodedPath() == b.encodedPath() &&
         a.encodedQuery() == b.encodedQuery() && a.encodedFragment() == b.encodedFragment();
}

// A URL's text reads back as the same URL, part by part: what a check saw in
// the value is what the text names.
void requireStableText(const Url& url, const char* promise) {
  const auto again = Url::parse(url.toString());
  require(again && sameParts(*again, url), promise);
}

void components(const Url& url) {
  (void)url.path();
  (void)url.fragment();
  (void)url.decodedHost();
  (void)url.hostLower();
  (void)url.schemeLower();
  (void)url.queryValue("q");
  if (url.encodedQuery() && !url.encodedQuery()->empty()) {
    Url rebuilt = url;
    rebuilt.setQueryItems(url.queryItems());
    require(rebuilt.encodedQuery() == url.encodedQuery(), "query items join back into the same query");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto strict = Url::parse(text);
  const auto lenient = Url::parseEncodingInvalid(text);
  if (strict) {
    requireStableText(*strict, "a strict parse reads back from its text");
    require(lenient && lenient->toString() == strict->toString(), "encoding leaves a valid URL as it is");
    components(*strict);
  }
  if (lenient) {
    requireStableText(*lenient, "an encoding parse reads back from its text");
    components(*lenient);
  }

  if (mrf::text::isValidUtf8(text)) {
    const auto decoded = mrf::url::percentDecode(mrf::url::percentEncode(text));
    require(decoded && *decoded == text, "percent coding round-trips UTF-8");
  }
  const std::string once = mrf::url::removeDotSegments(text);
  require(mrf::url::removeDotSegments(once) == once, "dot segments are gone after one removal");

  if (!lenient) return 0;
  static const std::array<Url, 4> bases = {
      *Url::parse("https://user:pw@www.xiaohongshu.com:8443/explore/a/b?x=1#top"),
      *Url::parse("https://xhslink.com"),
      *Url::parse("marrowfinch://app/Web/home.html"),
      *Url::parse("s:a/b"),
  };
  for (const Url& base : bases) {
    const auto resolved = base.resolve(*lenient);
    require(resolved.has_value(), "an absolute base resolves every reference");
    require(resolved->isAbsolute(), "a resolved reference is absolute");
    requireStableText(*resolved, "a resolved reference reads back from its text");
  }
  return 0;
}
