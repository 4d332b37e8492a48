/*
 * Table tests for the static URL helpers of SiteNavigation, the page detection and raw values of
 * WorkspacePage, and the fixed item table of BrowsingNavigation. Each case parses its input with
 * u() and compares output through text(), where "-" means no URL. The cases pin down host
 * matching, the scheme upgrade, which note query parameters are kept, and the choice between a
 * page's URL and an original link.
 */
#include "web/BrowsingNavigation.h"
#include "web/SiteNavigation.h"
#include "web/WorkspacePage.h"

#include "mrf/BuildConfig.h"

#include <gtest/gtest.h>

namespace mrf {
namespace {

const std::string kWeb = std::string("https://") + build::webHost;
const std::string kId = "64a1b2c3d4e5f60718293a4b";
const std::string kId2 = "0123456789abcdef01234567";

// A URL that fails to parse fails the test but still returns an empty Url, so the remaining cases
// run.
Url u(const std::string& s) {
  auto url = Url::parse(s);
  EXPECT_TRUE(url) << s;
  return url.value_or(Url());
}

std::string text(const std::optional<Url>& url) { return url ? url->toString() : "-"; }

// http is upgraded to https, dropping port 80 but keeping any other port. The host must equal the
// service domain or end in "." plus it, and letters keep their case. A suffix without that dot,
// the domain as a prefix, any user info, another scheme or a relative path gives none.
TEST(SiteNavigation, SecureUrl) {
  const std::string d = build::serviceDomain;
  struct {
    std::string in, out;
  } cases[] = {
      {"http://www." + d + ":80/explore?x=1#f", "https://www." + d + "/explore?x=1#f"},
      {"http://www." + d + ":8080/a", "https://www." + d + ":8080/a"},
      {"https://WWW." + d + ":444/a?b#c", "https://WWW." + d + ":444/a?b#c"},
      {"https://" + d + "/", "https://" + d + "/"},
      {"https://evil" + d + "/", "-"},
      {"https://." + d + "/", "https://." + d + "/"},  // ends with "." and the domain
      {"https://www." + d + ".evil.example/", "-"},
      {"https://user@www." + d + "/", "-"},
      {"https://:pw@www." + d + "/", "-"},
      {"ftp://www." + d + "/", "-"},
      {"marrowfinch://app/home.html", "-"},
      {"/relative/path", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(SiteNavigation::secureURL(u(c.in))), c.out) << c.in;
}

// Only the listed domain and code pairs count as cancellation: code 102 under webKit does, 101
// does not.
TEST(SiteNavigation, IsCancellation) {
  EXPECT_TRUE(SiteNavigation::isCancellation({errordomain::url, urlerror::cancelled, ""}));
  EXPECT_TRUE(SiteNavigation::isCancellation({errordomain::webKit, 102, ""}));
  EXPECT_FALSE(SiteNavigation::isCancellation({errordomain::url, urlerror::timedOut, ""}));
  EXPECT_FALSE(SiteNavigation::isCancellation({errordomain::webKit, 101, ""}));
  EXPECT_FALSE(SiteNavigation::isCancellation({errordomain::cocoa, -999, ""}));
}

// Only xsec_source and xsec_token are kept, in their original order and encoding, and the fragment
// is dropped. A note with no token yields the bare note URL. A duplicated, valueless or empty
// token, a non-note path, the service domain or plain http yields none.
TEST(SiteNavigation, ShareableNoteUrl) {
  const std::string note = kWeb + "/explore/" + kId;
  struct {
    std::string in, out;
  } cases[] = {
      {note + "?xsec_source=pc&a=1&xsec_token=T%2B+#frag", note + "?xsec_source=pc&xsec_token=T%2B+"},
      {note + "?a=1&b=2", note},
      {note + "?xsec_token=a&xsec_token=b", "-"},
      {note + "?xsec_token", "-"},
      {note + "?xsec_token=", "-"},
      {kWeb + "/search_result?keyword=x", "-"},
      {std::string("https://") + build::serviceDomain + "/explore/" + kId, "-"},
      {std::string("http://") + build::webHost + "/explore/" + kId, "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(SiteNavigation::shareableNoteURL(u(c.in))), c.out) << c.in;
}

TEST(SiteNavigation, NoteUrlPrefersTheOriginalWithToken) {
  const Url page = u(kWeb + "/explore/" + kId + "?source=feed");
  const Url original = u(kWeb + "/discovery/item/" + std::string("64A1B2C3D4E5F60718293A4B") + "?xsec_token=tok#x");
  // /discovery/item is no note page to detect(), so the page's own link stays.
  EXPECT_EQ(text(SiteNavigation::noteURL(page, original)), kWeb + "/explore/" + kId);
  // The original names the same note in other letter case: it wins, in shareable form.
  const Url original2 = u(kWeb + "/explore/64A1B2C3D4E5F60718293A4B?xsec_token=tok#x");
  EXPECT_EQ(text(SiteNavigation::noteURL(page, original2)), kWeb + "/explore/64A1B2C3D4E5F60718293A4B?xsec_token=tok");
  const Url different = u(kWeb + "/explore/" + kId2 + "?xsec_token=tok");
  // An original that names a different note id is ignored, and the page's own link stays.
  EXPECT_EQ(text(SiteNavigation::noteURL(page, different)), kWeb + "/explore/" + kId);
  const Url withToken = u(kWeb + "/explore/" + kId + "?xsec_token=own");
  // A token already on the page URL wins over the original's token.
  EXPECT_EQ(text(SiteNavigation::noteURL(withToken, original2)), kWeb + "/explore/" + kId + "?xsec_token=own");
}

TEST(SiteNavigation, ExternalUrl) {
  const Url note = u(kWeb + "/explore/" + kId + "?xsec_token=t&x=1");
  const Url failed = u(std::string("http://") + build::webHost + "/search_result?keyword=a");
  // With the third argument true the failed URL wins, upgraded to https. With it false the current
  // note wins, in shareable form.
  EXPECT_EQ(text(SiteNavigation::externalURL(note, failed, true, std::nullopt)),
            kWeb + "/search_result?keyword=a");
  EXPECT_EQ(text(SiteNavigation::externalURL(note, failed, false, std::nullopt)),
            kWeb + "/explore/" + kId + "?xsec_token=t");
  EXPECT_EQ(text(SiteNavigation::externalURL(u(kWeb + "/"), std::nullopt, false, std::nullopt)), kWeb + "/");
  // The local home page never counts as external, so the failed URL is used even with the third
  // argument false.
  EXPECT_EQ(text(SiteNavigation::externalURL(WorkspacePage::localHome(), failed, false, std::nullopt)),
            kWeb + "/search_result?keyword=a");
  EXPECT_EQ(text(SiteNavigation::externalURL(std::nullopt, std::nullopt, true, std::nullopt)), "-");
}

// Home is only the bare local page or the web host's root and /explore forms. The path is
// percent-decoded, so /%65xplore matches. A note id under /explore, /search_result/ or a profile
// path gives note, but an upper-case id in a profile path does not. Plain http, the service domain
// and other paths give other.
TEST(WorkspacePage, Detect) {
  struct {
    std::string url;
    WorkspacePage page;
  } cases[] = {
      {"marrowfinch://app/home.html", WorkspacePage::home},
      {kWeb, WorkspacePage::home},
      {kWeb + "/", WorkspacePage::home},
      {kWeb + "/explore", WorkspacePage::home},
      {kWeb + "/explore/", WorkspacePage::home},
      {kWeb + "/explore/" + kId, WorkspacePage::note},
      {kWeb + "/search_result?keyword=a", WorkspacePage::results},
      {kWeb + "/search_result_ai", WorkspacePage::results},
      {kWeb + "/search_result/" + kId, WorkspacePage::note},
      {kWeb + "/ai_chat", WorkspacePage::ai},
      {kWeb + "/user/profile/" + kId2 + "/" + kId, WorkspacePage::note},
      {kWeb + "/user/profile/" + kId2 + "/64A1B2C3D4E5F60718293A4B", WorkspacePage::other},
      {kWeb + "/user/profile/" + kId2, WorkspacePage::account},
      {kWeb + "/user/profile/a/b", WorkspacePage::other},
      {kWeb + "/%65xplore", WorkspacePage::home},
      {std::string("http://") + build::webHost + "/explore", WorkspacePage::other},
      {std::string("https://") + build::serviceDomain + "/explore", WorkspacePage::other},
      {"marrowfinch://app/home.html?x=1", WorkspacePage::other},
      {kWeb + "/notifications", WorkspacePage::other},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkspacePage::detect(u(c.url)), c.page) << c.url;
}

// Raw values are case-sensitive. A search login return needs the /explore path and a source of
// exactly tourist_search after percent-decoding.
TEST(WorkspacePage, RawValuesAndLoginReturn) {
  EXPECT_EQ(WorkspacePage::fromRawValue("results"), WorkspacePage::results);
  EXPECT_FALSE(WorkspacePage::fromRawValue("Results"));
  EXPECT_EQ(WorkspacePage(WorkspacePage::account).rawValue(), "account");
  EXPECT_EQ(WorkspacePage::localHome().toString(), "marrowfinch://app/home.html");
  EXPECT_TRUE(WorkspacePage::isSearchLoginReturn(u(kWeb + "/explore?source=tourist_search")));
  EXPECT_TRUE(WorkspacePage::isSearchLoginReturn(u(kWeb + "/explore?a&source=tourist%5Fsearch")));
  EXPECT_FALSE(WorkspacePage::isSearchLoginReturn(u(kWeb + "/search_result?source=tourist_search")));
  EXPECT_FALSE(WorkspacePage::isSearchLoginReturn(u(kWeb + "/explore?source=Tourist_Search")));
  EXPECT_FALSE(WorkspacePage::isSearchLoginReturn(u(kWeb + "/explore")));
}

TEST(BrowsingNavigation, FixedTable) {
  const auto& items = BrowsingNavigation::items();
  ASSERT_EQ(items.size(), 7u);
  const char* ids[] = {"home", "ai", "red", "publish", "notifications", "messages", "account"};
  const char* titles[] = {"主页", "点点", "视频", "发布", "提醒", "消息", "我"};
  const char* symbols[] = {"house", "bubble.left", "play.rectangle", "plus.square", "bell", "ellipsis.bubble",
                           "person.crop.circle"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].id, ids[i]);
    EXPECT_EQ(items[i].title, titles[i]);
    EXPECT_EQ(items[i].symbol, symbols[i]);
    // Only the first two items, home and ai, show in focus mode.
    EXPECT_EQ(items[i].showsInFocus(), i < 2);
  }
}

}  // namespace
}  // namespace mrf
