/*
 * Tests SharedNoteLink, which finds the one note or short link in pasted share text and normalises
 * it, along with the ShareTextScanner that finds link candidates. Table cases pass each text
 * through extract() and compare a single outcome string, so a URL, no link and each error kind are
 * all checked by one comparison. Further tests cover the byte limits, binary input, building
 * destination and share links, the rule for following redirects, and the error messages. The hosts
 * come from BuildConfig, so the expected URLs follow the hosts the build names.
 */
#include "web/SharedNoteLink.h"
#include "web/ShareTextScanner.h"

#include "mrf/BuildConfig.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mrf {
namespace {

using E = SharedNoteLinkError;

// A 24-digit lower-case hex note id, the id that every canonical note URL in these tests carries.
const std::string kId = "64a1b2c3d4e5f60718293a4b";
// The same id in upper case. The cases expect it to be folded to kId.
const std::string kIdUpper = "64A1B2C3D4E5F60718293A4B";
// A second 24-digit id, used as the user part of a profile path.
const std::string kOther = "0123456789abcdef01234567";
const std::string kWeb = std::string("https://") + build::webHost;
// The canonical note URL that most note-shaped inputs normalise to.
const std::string kNote = kWeb + "/explore/" + kId;
const std::string kShort = std::string("https://") + build::shortDomainA + "/a1B2c3";
// The maker wrapper path. The note goes into its url parameter, either in the fragment or in the
// query.
const std::string kMaker = std::string("https://") + build::makerHost + "/apps/marrowfinch/open/";

// Outcome of extract(): the URL text, "" for no link, or "!<case>".
std::string outcome(std::string_view text) {
  // Only SharedNoteLinkError is turned into a string. Any other exception escapes and fails the
  // test.
  try {
    auto url = SharedNoteLink::extract(text);
    return url ? url->toString() : "";
  } catch (const SharedNoteLinkError& e) {
    return "!" + std::string(SharedNoteLinkError::name(e.kind()));
  }
}

// Encoding with only unreserved characters left as they are turns ':', '/', '?', '#', '=' and '&'
// into escapes, so a wrapped link reaches the url parameter as one value.
std::string enc(const std::string& s) { return url::percentEncode(s, url::unreserved); }

struct Case {
  const char* label;
  std::string text;
  std::string expected;
};

// Lets gtest print a case by its label in failure output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// One parameterised test, shared by all three tables of cases.
class ExtractTable : public testing::TestWithParam<Case> {};

TEST_P(ExtractTable, GivesTheExactOutcome) {
  EXPECT_EQ(outcome(GetParam().text), GetParam().expected) << GetParam().label << ": " << GetParam().text;
}

// Trailing ASCII or full-width punctuation, a vertical tab, or a following 前往 ends the link. Of
// the query, only xsec_token and xsec_source survive, in input order, and the fragment is dropped.
// Repeated or empty tokens, bad or control escapes and backslashes are malformed. A scheme marker
// with no candidate after it fails even beside a good link. Equal notes count once, while
// different links or kept items give multipleLinks. A wrapper must hold exactly one url value,
// with no fragment, port or extra path. Two nested wrappers unwrap, and a third fails on depth
// even when its inner shape is bad.
INSTANTIATE_TEST_SUITE_P(
    ShareText, ExtractTable,
    testing::Values(
        Case{"plain keyword", "咖啡馆 推荐 上海", ""},
        Case{"lone scheme", "https:", "!malformedURL"},
        Case{"scheme name then spaced colon", "marrowfinch :", "!malformedURL"},
        Case{"lone separator", "看这里 :// 好", "!malformedURL"},
        Case{"typical share", "39 小红书 发布了一篇笔记，快来看吧！😆 " + kNote + "?xsec_token=AB1+c&xsec_source=pc_share 复制本条信息",
             kNote + "?xsec_token=AB1+c&xsec_source=pc_share"},
        Case{"tail after 前往", "看看 " + kNote + "前往小红书", kNote},
        Case{"full-width paren", "（" + kNote + "）", kNote},
        Case{"full-width comma", kNote + "，好看", kNote},
        Case{"trailing dot and paren", "(" + kNote + ").", kNote},
        Case{"vertical tab after link", kNote + "\v复制", kNote},
        Case{"www without scheme", std::string(build::webHost) + "/explore/" + kId, kNote},
        Case{"bare foreign host", "去 example.com 看看", "!unsupportedURL"},
        Case{"marker without candidate", "https:// " + kNote, "!malformedURL"},
        Case{"marker before bracket", kNote + " ftp://【x】", "!malformedURL"},
        Case{"marker at end", kNote + " https://", "!malformedURL"},
        Case{"same note twice", kNote + " " + kWeb + "/discovery/item/" + kIdUpper, kNote},
        Case{"note and short link", kNote + " " + kShort, "!multipleLinks"},
        Case{"different kept items", kNote + "?xsec_token=a " + kNote + "?xsec_token=b", "!multipleLinks"},
        Case{"other items dropped", kNote + "?a=1&xsec_source=s&b=2&xsec_token=t#frag", kNote + "?xsec_source=s&xsec_token=t"},
        Case{"token twice", kNote + "?xsec_token=a&xsec_token=b", "!malformedURL"},
        Case{"empty token", kNote + "?xsec_token=", "!malformedURL"},
        Case{"profile note", kWeb + "/user/profile/" + kOther + "/" + kIdUpper, kNote},
        Case{"upper-case prefix", kWeb + "/EXPLORE/" + kId, "!unsupportedURL"},
        Case{"port 443", std::string("https://") + build::webHost + ":443/explore/" + kId, kNote},
        Case{"other port", std::string("https://") + build::webHost + ":8443/explore/" + kId, "!unsupportedURL"},
        Case{"user info", std::string("https://u:p@") + build::webHost + "/explore/" + kId, "!unsupportedURL"},
        Case{"http note", std::string("http://") + build::webHost + "/explore/" + kId, kNote},
        Case{"short link", "点开 " + kShort + " 看", kShort},
        Case{"non-ASCII inside is encoded", kWeb + "/explore/" + kId + "笔记", "!unsupportedURL"},
        Case{"non-ASCII in short path", kShort + "码", "!unsupportedURL"},
        Case{"non-ASCII value is encoded", kNote + "?xsec_source=分享&xsec_token=t", kNote + "?xsec_source=%E5%88%86%E4%BA%AB&xsec_token=t"},
        Case{"outside RFC 3986 is encoded", kShort + "?a=x|{y}^`", kShort + "?a=x%7C%7By%7D%5E%60"},
        Case{"upper-case scheme and host", "HTTPS://WWW.XIAOHONGSHU.COM/explore/" + kId, kNote},
        Case{"bad escape", kNote + "?xsec_token=%zz", "!malformedURL"},
        Case{"encoded control", kNote + "?xsec_token=%07", "!malformedURL"},
        Case{"backslash", kWeb + "/explore\\" + kId, "!malformedURL"},
        Case{"app wrapper", "marrowfinch://open?url=" + enc(kNote), kNote},
        Case{"app wrapper slash path", "marrowfinch://open/?url=" + enc(kShort), kShort},
        Case{"app wrapper two urls", "marrowfinch://open?url=" + enc(kNote) + "&url=" + enc(kNote), "!invalidWrapper"},
        Case{"app wrapper empty value", "marrowfinch://open?url=", "!invalidWrapper"},
        Case{"app wrapper fragment", "marrowfinch://open?url=" + enc(kNote) + "#x", "!invalidWrapper"},
        Case{"app wrapper port", "marrowfinch://open:443?url=" + enc(kNote), "!invalidWrapper"},
        Case{"app wrapper path", "marrowfinch://open/x?url=" + enc(kNote), "!invalidWrapper"},
        Case{"app wrapper other host", "marrowfinch://app?url=" + enc(kNote), "!invalidWrapper"},
        Case{"maker wrapper fragment", kMaker + "#url=" + enc(kNote), kNote},
        Case{"maker wrapper query", kMaker + "?url=" + enc(kNote), kNote},
        Case{"maker wrapper both", kMaker + "?a=1#url=" + enc(kNote), "!invalidWrapper"},
        Case{"maker other path", std::string("https://") + build::makerHost + "/apps/", "!invalidWrapper"},
        Case{"wrapper of http link", "marrowfinch://open?url=" + enc(std::string("http://") + build::webHost + "/explore/" + kId), "!unsupportedURL"},
        Case{"wrapper payload with space", "marrowfinch://open?url=" + enc(kNote + " x"), "!malformedURL"},
        Case{"two deep", "marrowfinch://open?url=" + enc(kMaker + "#url=" + enc(kNote)), kNote},
        Case{"three deep", "marrowfinch://open?url=" + enc("marrowfinch://open?url=" + enc("marrowfinch://open?url=" + enc(kNote))), "!wrapperDepthExceeded"},
        Case{"three deep, bad shape inside", "marrowfinch://open?url=" + enc("marrowfinch://open?url=" + enc("marrowfinch://nope#x")), "!wrapperDepthExceeded"},
        Case{"odd port on short host", std::string("https://") + build::shortDomainB + ":80/x", "!unsupportedURL"},
        Case{"look-alike host", std::string("https://") + build::webHost + ".evil.example/explore/" + kId, "!unsupportedURL"},
        Case{"look-alike short host", std::string("https://x") + build::shortDomainA + "/abc", "!unsupportedURL"}));

// A text of exactly maximumTextBytes passes the check and holds no link. One byte more fails.
TEST(SharedNoteLink, TextLimitIsCheckedBeforeMatching) {
  std::string exact(SharedNoteLink::maximumTextBytes, 'a');
  EXPECT_EQ(outcome(exact), "");
  EXPECT_EQ(outcome(exact + "a"), "!inputTooLong");
  // 32769 bytes of links: refused before any link is looked at.
  std::string many;
  while (many.size() <= SharedNoteLink::maximumTextBytes) many += "https:// ";
  // If the length were not checked first, the first lone marker would give malformedURL.
  EXPECT_EQ(outcome(many), "!inputTooLong");
}

TEST(SharedNoteLink, UrlLimitAndShortPathLimit) {
  std::string longToken(SharedNoteLink::maximumURLBytes, 'a');
  // The token alone fills maximumURLBytes, so the whole URL with its prefix is over the URL limit.
  EXPECT_EQ(outcome(kNote + "?xsec_token=" + longToken), "!inputTooLong");
  // A 512-byte path, counting its leading slash, is the longest short path kept. At 513 bytes it
  // is refused as unsupported, not as too long.
  std::string path512 = "/" + std::string(511, 'a');
  EXPECT_EQ(outcome(std::string("https://") + build::shortDomainA + path512),
            std::string("https://") + build::shortDomainA + path512);
  EXPECT_EQ(outcome(std::string("https://") + build::shortDomainA + path512 + "b"), "!unsupportedURL");
}

TEST(SharedNoteLink, BinaryAndLookAlikeInputNeverCrashes) {
  std::string binary;
  // (i * 131) & 0xFF with the odd multiplier 131 walks through every byte value, 16 times over the
  // 4096 bytes.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131) & 0xFF));
  // Errors of the link-error type are allowed. Any other exception or a crash fails the test.
  EXPECT_NO_THROW({
    try {
      SharedNoteLink::extract(binary);
    } catch (const SharedNoteLinkError&) {
    }
  });
  // Look-alike slashes and colons are not markers.
  EXPECT_EQ(outcome("https：／／www.xiaohongshu.com"), "!unsupportedURL");
}

TEST(SharedNoteLink, DestinationAndShareUrl) {
  // An upper-case id on a search_result path, with an extra query item.
  auto note = *Url::parse(kWeb + "/search_result/" + kIdUpper + "?xsec_token=t%2B1&q=x");
  auto destination = SharedNoteLink::destination(note);
  ASSERT_TRUE(destination);
  // destination folds the path to /explore/ with a lower-case id, keeps only xsec_token, and
  // leaves its %2B escape as it is.
  EXPECT_EQ(destination->toString(), kNote + "?xsec_token=t%2B1");
  EXPECT_FALSE(SharedNoteLink::destination(*Url::parse(kShort)));

  auto share = SharedNoteLink::shareURL(note);
  ASSERT_TRUE(share);
  // The share link is the maker page with the encoded destination in its fragment, and unwrap with
  // 0 gives the destination back.
  EXPECT_EQ(share->toString(), kMaker + "#url=" + enc(kNote + "?xsec_token=t%2B1"));
  EXPECT_EQ(SharedNoteLink::unwrap(*share, 0).toString(), destination->toString());
  EXPECT_FALSE(SharedNoteLink::shareURL(*Url::parse(kShort)));
  // Short links and pages without a note have no share link.
  EXPECT_FALSE(SharedNoteLink::shareURL(*Url::parse(kWeb + "/search_result?keyword=a")));
  // A token that fits one URL but not the share link's encoding.
  std::string token;
  // 2700 three-byte escapes make an 8100-byte token. Encoding again turns each % into %25, five
  // bytes per escape, so the token in the share link reaches 13500 bytes.
  for (int i = 0; i < 2700; ++i) token += "%41";
  auto fat = Url::parse(kNote + "?xsec_token=" + token);
  ASSERT_TRUE(fat);
  EXPECT_TRUE(SharedNoteLink::destination(*fat));
  EXPECT_FALSE(SharedNoteLink::shareURL(*fat));
}

// Relative locations resolve against base, which defaults to the short link.
std::string redirectOutcome(std::string_view location, const std::string& base = kShort) {
  try {
    return SharedNoteLink::redirectTarget(location, *Url::parse(base)).toString();
  } catch (const SharedNoteLinkError& e) {
    return "!" + std::string(SharedNoteLinkError::name(e.kind()));
  }
}

TEST(SharedNoteLink, RedirectRule) {
  // A redirect to a note is normalised as in extract(): only the token stays and the fragment
  // goes.
  EXPECT_EQ(redirectOutcome(kNote + "?xsec_token=t&x=1#f"), kNote + "?xsec_token=t");
  // A relative hop keeps the short host and drops the fragment.
  EXPECT_EQ(redirectOutcome("/next/hop#frag"), std::string("https://") + build::shortDomainA + "/next/hop");
  // A non-note page of the service passes through with its query.
  EXPECT_EQ(redirectOutcome(kWeb + "/?a=1"), kWeb + "/?a=1");
  // Note paths need a full id, and 123 is not one.
  EXPECT_EQ(redirectOutcome(kWeb + "/explore/123"), "!invalidRedirect");
  EXPECT_EQ(redirectOutcome(kWeb + "/website-LogIn?x=1"), "!loginRequired");
  // %43 decodes to C, so mixed-case and escaped login or captcha paths are still caught.
  EXPECT_EQ(redirectOutcome(kWeb + "/web/%43aptcha"), "!loginRequired");
  EXPECT_EQ(redirectOutcome("https://example.com/explore/" + kId), "!invalidRedirect");
  // extract() upgrades http links, but a redirect to http is refused.
  EXPECT_EQ(redirectOutcome(std::string("http://") + build::webHost + "/"), "!unsupportedURL");
  EXPECT_EQ(redirectOutcome("/a b"), "!malformedURL");
  // A short-host path containing a dot is not an accepted redirect.
  EXPECT_EQ(redirectOutcome(std::string("https://") + build::shortDomainB + "/a.b"), "!invalidRedirect");
}

const std::string kShortHost = build::shortDomainA;
// In the app-copied texts, http short and note links come back as https. Port 80 or an empty port
// is accepted, while any other port, user info, or a foreign or look-alike host is refused. The
// maker host over http and an http link inside a wrapper stay refused.
const std::string kHttpShort = "http://" + kShortHost;

// Texts as the service's app copies them: "http" short links with "/a/", "/o/"
// and "/m/" paths, emoji, a call to action after the link.
INSTANTIATE_TEST_SUITE_P(
    AppShareText, ExtractTable,
    testing::Values(
        Case{"/a/ link then comma", "87 某某发布了一篇小红书笔记，快来看吧！😆 " + kHttpShort + "/a/AbCd1234，复制本条信息，打开【小红书】App查看精彩内容！",
             "https://" + kShortHost + "/a/AbCd1234"},
        Case{"/o/ link, emoji title", "【周末去哪儿🌸｜上海小众公园合集】 😆 Fy3kLm9QpR2sT7 😆 " + kHttpShort + "/o/2Yd5fGhJkLq 复制后打开【小红书】查看笔记！",
             "https://" + kShortHost + "/o/2Yd5fGhJkLq"},
        Case{"/m/ link", "64 小红书用户发布了一篇小红书笔记，快来看吧！😆 " + kHttpShort + "/m/3aBcDeFgHiJ 复制本条信息，打开【小红书】App查看精彩内容！",
             "https://" + kShortHost + "/m/3aBcDeFgHiJ"},
        Case{"second short domain", std::string("😍 http://www.") + build::shortDomainB + "/a/Zz9 复制本条信息",
             std::string("https://www.") + build::shortDomainB + "/a/Zz9"},
        Case{"http note page", "看看这篇 http://" + std::string(build::webHost) + "/discovery/item/" + kIdUpper + "?source=webshare&xsec_token=t1&xsec_source=pc_share 🥰",
             kNote + "?xsec_token=t1&xsec_source=pc_share"},
        Case{"http bare domain", std::string("http://") + build::serviceDomain + "/explore/" + kId, kNote},
        Case{"upper-case http", "HTTP://" + kShortHost + "/a/x1", "https://" + kShortHost + "/a/x1"},
        Case{"http port 80", kHttpShort + ":80/a/x1", "https://" + kShortHost + "/a/x1"},
        Case{"http empty port", kHttpShort + ":/a/x1", "https://" + kShortHost + "/a/x1"},
        Case{"http and https of one note", std::string("http://") + build::webHost + "/explore/" + kId + " " + kNote, kNote},
        Case{"http other port", kHttpShort + ":8080/a/x1", "!unsupportedURL"},
        Case{"http user info", "http://u@" + kShortHost + "/a/x1", "!unsupportedURL"},
        Case{"http foreign host", "http://example.com/a/x1", "!unsupportedURL"},
        Case{"http look-alike host", "http://" + kShortHost + ".evil.example/a/x1", "!unsupportedURL"},
        Case{"http maker host", std::string("http://") + build::makerHost + "/apps/marrowfinch/open/#url=" + enc(kNote), "!unsupportedURL"},
        Case{"http with backslash", kHttpShort + "/a\\x", "!malformedURL"},
        Case{"http wrapper payload stays refused", "marrowfinch://open?url=" + enc(kHttpShort + "/a/x1"), "!unsupportedURL"}));

// A dotted word is a bare host only when its last label is a public suffix.
INSTANTIATE_TEST_SUITE_P(
    DottedWords, ExtractTable,
    testing::Values(
        Case{"brand with dot", "Dr.Jart 面膜 真实测评", ""},
        Case{"brand, short name", "Dr.Wu 杏仁酸", ""},
        Case{"tool name", "node.js 教程", ""},
        Case{"two tools in Chinese text", "vue.js和react.js哪个好学", ""},
        Case{"upper-case tool name", "Node.JS 入门", ""},
        Case{"tool name with a path", "node.js/express 教程", ""},
        Case{"refused word, link in its tail", "node.js?" + kShort, kShort},
        Case{"bare foreign host", "example.org", "!unsupportedURL"},
        Case{"upper-case foreign host", "EXAMPLE.ORG", "!unsupportedURL"},
        Case{"www foreign host", "www.example.org 看看", "!unsupportedURL"},
        Case{"foreign host with a path", "看 example.co.uk/guide/1 这个", "!unsupportedURL"},
        Case{"service's bare domain with a note path", std::string(build::serviceDomain) + "/explore/" + kId, kNote},
        Case{"bare short link", kShortHost + "/a/AbCd1234 复制本条信息", "https://" + kShortHost + "/a/AbCd1234"},
        Case{"brand and link", "Dr.Jart 面膜 " + kShort + " node.js", kShort},
        Case{"brand and bare marker", "Dr.Jart https:// 面膜", "!malformedURL"}));

TEST(SharedNoteLink, ErrorsCarryTheirMessages) {
  // Equality covers the HTTP status, not only the kind.
  EXPECT_EQ(E(E::httpStatus, 503), E::httpStatusCode(503));
  EXPECT_NE(E(E::httpStatus, 503), E::httpStatusCode(500));
  EXPECT_EQ(E::httpStatusCode(503).errorDescription(), "小红书暂时无法打开这条分享链接");
  EXPECT_EQ(E(E::multipleLinks).errorDescription(), "分享内容包含多个不同链接，请一次打开一篇笔记");
  EXPECT_STREQ(E(E::invalidWrapper).what(), "Marrowfinch分享链接需要且只能包含一个有效的 url 参数");
  // Walks every enum value from httpStatus to network as an integer and requires a message for
  // each.
  for (int k = E::httpStatus; k <= E::network; ++k)
    EXPECT_FALSE(E::message(static_cast<E::Kind>(k)).empty());
}

// The scanner against hand-checked matches of the documented patterns.
TEST(ShareTextScanner, MatchesThePatterns) {
  using sharetext::candidates;
  auto texts = [](std::string_view s) {
    std::vector<std::string> out;
    // Spans are byte offsets into s, and each one becomes the matched text.
    for (auto span : candidates(s)) out.emplace_back(s.substr(span.begin, span.end - span.begin));
    return out;
  };
  // The trailing .b is left out of the match. "e.g." yields nothing, a '+' limits the match to
  // b.com, and an address with @ gives no candidate.
  EXPECT_EQ(texts("a foo.comx.b z"), (std::vector<std::string>{"foo.comx"}));
  EXPECT_EQ(texts("e.g. x"), (std::vector<std::string>{}));
  EXPECT_EQ(texts("a+b.com"), (std::vector<std::string>{"b.com"}));
  EXPECT_EQ(texts("mail me@x.com"), (std::vector<std::string>{}));
  // A port takes only its digits, yet the non-numeric text after a colon in a.bc:x/y?z stays part
  // of the match.
  EXPECT_EQ(texts("www.x:80abc"), (std::vector<std::string>{"www.x:80"}));
  EXPECT_EQ(texts("a.bc:x/y?z"), (std::vector<std::string>{"a.bc:x/y?z"}));
  // A curly quote ends a match, and a digit before the scheme is not taken into it.
  EXPECT_EQ(texts("HTTPS://A.b/c“d"), (std::vector<std::string>{"HTTPS://A.b/c"}));
  EXPECT_EQ(texts("see 1http://x"), (std::vector<std::string>{"http://x"}));
  // \s is Unicode White_Space: a vertical tab or NEL ends a link too.
  EXPECT_EQ(texts("https://a.b/c\vd a.bc/x\u0085y"), (std::vector<std::string>{"https://a.b/c", "a.bc/x"}));
  // A refused dotted name starts no match; the scan goes on inside it.
  auto filtered = [](std::string_view s) {
    std::vector<std::string> out;
    // The predicate accepts only com as a final label.
    for (auto span : candidates(s, [](std::string_view label) { return label == "com"; }))
      out.emplace_back(s.substr(span.begin, span.end - span.begin));
    return out;
  };
  EXPECT_EQ(filtered("a.js b.com c.d.jsx www.e.js"), (std::vector<std::string>{"b.com", "www.e.js"}));
  // Inside the refused a.js query, the scan still finds b.com and the https link, and f.com keeps
  // its query.
  EXPECT_EQ(filtered("a.js?x=b.com&y=https://c.d/e f.com?g"), (std::vector<std::string>{"b.com", "https://c.d/e", "f.com?g"}));
  // Without a filter, the whole of a.js?x=b.com is one match.
  EXPECT_EQ(texts("a.js?x=b.com"), (std::vector<std::string>{"a.js?x=b.com"}));
  EXPECT_EQ(sharetext::schemeMarkers("1ab+c://x a://").size(), 2u);
  // A scheme name with a space before its colon still counts as bare.
  EXPECT_TRUE(sharetext::hasBareSchemeName("go HTTPS :"));
  EXPECT_FALSE(sharetext::hasBareSchemeName("中文https:"));  // no word boundary after a letter
  // Only known scheme names count, so httpx: does not.
  EXPECT_FALSE(sharetext::hasBareSchemeName("httpx:"));
}

}  // namespace
}  // namespace mrf
