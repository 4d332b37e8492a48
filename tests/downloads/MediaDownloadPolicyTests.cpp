/*
 * Tests MediaDownloadPolicy, the static rules that decide whether a URL or navigation is a media
 * download, which extension a response is saved with, how a title becomes a file name and where in
 * a folder the file goes. Each test is a table or a short series of direct calls. Responses are
 * built as MediaResponse values, and thrown kinds are read back as text through kindName. The
 * filename tests use text::graphemeCount and byte sizes to check that cuts fall on whole grapheme
 * clusters.
 */
#include <gtest/gtest.h>

#include <string>

#include "downloads/MediaDownloadPolicy.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

namespace mrf {
namespace {

using P = MediaDownloadPolicy;

TEST(MediaDownloadPolicyTest, Extensions) {
  // The size check catches any extra extension that the name loop would not notice.
  EXPECT_EQ(P::extensions().size(), 12u);
  for (const char* e : {"jpg", "jpeg", "png", "gif", "webp", "avif", "heic", "heif", "mp4", "m4v", "mov", "webm"})
    EXPECT_TRUE(P::extensions().contains(e)) << e;
}

TEST(MediaDownloadPolicyTest, AllowsUrls) {
  // Plain URLs need https, no user info, no port other than an explicit 443, and a host that is
  // one of the service's domains or a whole-label subdomain of them, compared without case. Blob
  // URLs accept only the https www host. Data URLs pass only as base64 images of allowed types;
  // the scheme is compared case-sensitively but the media type is not.
  const std::pair<const char*, bool> cases[] = {
      {"blob:https://www.xiaohongshu.com/7c1e9a4e-1111-2222-3333-444455556666", true},
      {"blob:https://WWW.XiaoHongShu.com/abc", true},
      {"blob:https://evil.example/abc", false},
      {"blob:https://xiaohongshu.com/abc", false},
      {"blob:http://www.xiaohongshu.com/abc", false},
      {"blob:not a url", false},
      {"data:image/jpeg;base64,AAAA", true},
      {"DATA:IMAGE/PNG;BASE64,AAAA", false},  // the scheme itself is compared as given
      {"data:IMAGE/PNG;base64,AAAA", true},
      {"data:image/jpg;base64,AAAA", false},
      {"data:image/png,AAAA", false},
      {"data:image/tiff;base64,AAAA", false},
      {"data:text/html;base64,AAAA", false},
      {"https://sns-video-bd.xhscdn.com/stream/1/a.mp4", true},
      {"https://XHSCDN.COM/a.jpg", true},
      {"https://ci.xiaohongshu.com/a.jpg", true},
      {"https://xiaohongshu.com/a.jpg", true},
      {"https://sns-img.xhscdn.com:443/a.jpg", true},
      {"https://sns-img.xhscdn.com:8443/a.jpg", false},
      {"https://user@sns-img.xhscdn.com/a.jpg", false},
      {"https://user:pw@sns-img.xhscdn.com/a.jpg", false},
      {"http://sns-img.xhscdn.com/a.jpg", false},
      {"https://evilxhscdn.com/a.jpg", false},
      {"https://xhscdn.com.evil.example/a.jpg", false},
      {"https:///a.jpg", false},
      {"ftp://sns-img.xhscdn.com/a.jpg", false},
      {"file:///etc/passwd", false},
      {"/relative/a.jpg", false},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(P::allows(text), expected) << text;
}

// Builds a link click from the service's https www page in the main frame. Tests change one field
// at a time to show that each one is required.
MediaNavigationAction serviceLink(const char* url) {
  MediaNavigationAction a;
  a.sourceIsMainFrame = true;
  a.sourceOriginProtocol = "https";
  a.sourceOriginHost = "www.xiaohongshu.com";
  a.url = Url::parse(url);
  a.isLinkActivation = true;
  return a;
}

TEST(MediaDownloadPolicyTest, MediaDownloadNavigations) {
  EXPECT_TRUE(P::isMediaDownload(serviceLink("https://sns-video.xhscdn.com/a.mp4")));
  // Links to the service's own hosts are not downloads, even where allows accepts the URL, as the
  // ci host row shows.
  EXPECT_FALSE(P::isMediaDownload(serviceLink("https://www.xiaohongshu.com/explore/1")));
  EXPECT_FALSE(P::isMediaDownload(serviceLink("https://ci.xiaohongshu.com/a.jpg")));
  EXPECT_FALSE(P::isMediaDownload(serviceLink("https://evil.example/a.mp4")));
  EXPECT_TRUE(P::isMediaDownload(serviceLink("data:image/png;base64,AA")));  // no host: straight to allows

  auto a = serviceLink("https://sns-video.xhscdn.com/a.mp4");
  a.sourceIsMainFrame = false;
  EXPECT_FALSE(P::isMediaDownload(a));
  a = serviceLink("https://sns-video.xhscdn.com/a.mp4");
  a.sourceOriginHost = "evil.example";
  EXPECT_FALSE(P::isMediaDownload(a));
  a = serviceLink("https://sns-video.xhscdn.com/a.mp4");
  a.sourceOriginProtocol = "http";
  EXPECT_FALSE(P::isMediaDownload(a));
  a = serviceLink("https://sns-video.xhscdn.com/a.mp4");
  // Without a URL nothing counts as a download, even when the page asked for one.
  a.url.reset();
  a.shouldPerformDownload = true;
  EXPECT_FALSE(P::isMediaDownload(a));
  a = serviceLink("https://evil.example/x");  // a page-requested download is one, whatever the URL
  a.shouldPerformDownload = true;
  a.isLinkActivation = false;
  EXPECT_TRUE(P::isMediaDownload(a));
  a = serviceLink("https://sns-video.xhscdn.com/a.mp4");
  a.isLinkActivation = false;
  // A good media URL that is neither a link activation nor a page-requested download is not a
  // download.
  EXPECT_FALSE(P::isMediaDownload(a));
}

// A null range means no Content-Range header, an empty suggested means no suggested name, and a
// missing status means a response that is not HTTP.
struct ResponseCase {
  const char* name;
  std::optional<int> status;
  const char* mime;
  const char* url;
  const char* range;
  std::optional<std::string> suggested;
  const char* expected;  // an extension or "error:<kind>"
};

// Covers every kind; the trailing return handles a value outside the enum.
std::string kindName(MediaDownloadError::Kind k) {
  switch (k) {
    case MediaDownloadError::unsupported: return "unsupported";
    case MediaDownloadError::streaming: return "streaming";
    case MediaDownloadError::folder: return "folder";
    case MediaDownloadError::empty: return "empty";
    case MediaDownloadError::network: return "network";
    case MediaDownloadError::login: return "login";
    case MediaDownloadError::space: return "space";
  }
  return "?";
}

// 401 and 403 mean login, other non-2xx statuses mean network, and 204 passes. A 206 counts only
// if Content-Range starts at 0 and its known total equals end + 1, computed without overflow: end
// 9223372036854775806 with total int64 max passes, but one higher fails.
TEST(MediaDownloadPolicyTest, FileExtensionFromResponse) {
  const char* cdn = "https://sns-video.xhscdn.com/v/abc";
  // Every "bytes " is removed in a single pass. So "bytes 0-1/bytes 2" becomes "0-1/2" and passes,
  // but "bybytes tes 0-1/2" becomes "bytes 0-1/2", which no longer parses. Octet-stream types or
  // no MIME fall back to the URL extension, then the suggested name, then download.
  const ResponseCase cases[] = {
      {"401", 401, "video/mp4", cdn, nullptr, {}, "error:login"},
      {"403", 403, "video/mp4", cdn, nullptr, {}, "error:login"},
      {"404", 404, "video/mp4", cdn, nullptr, {}, "error:network"},
      {"302", 302, "video/mp4", cdn, nullptr, {}, "error:network"},
      {"204", 204, "video/mp4", cdn, nullptr, {}, "mp4"},
      {"206 whole", 206, "video/mp4", cdn, "bytes 0-999/1000", {}, "mp4"},
      {"206 later start", 206, "video/mp4", cdn, "bytes 1-999/1000", {}, "error:empty"},
      {"206 total differs", 206, "video/mp4", cdn, "bytes 0-999/2000", {}, "error:empty"},
      {"206 total unknown", 206, "video/mp4", cdn, "bytes 0-999/*", {}, "error:empty"},
      {"206 no header", 206, "video/mp4", cdn, nullptr, {}, "error:empty"},
      {"206 end at int64 max", 206, "video/mp4", cdn, "bytes 0-9223372036854775807/9223372036854775808", {},
       "error:empty"},
      {"206 end past int64", 206, "video/mp4", cdn, "bytes 0-99999999999999999999/100000000000000000000", {},
       "error:empty"},
      {"206 big but exact", 206, "video/mp4", cdn, "bytes 0-9223372036854775806/9223372036854775807", {}, "mp4"},
      {"206 three parts", 206, "video/mp4", cdn, "bytes 0-1-2/3", {}, "error:empty"},
      {"206 every unit removed", 206, "video/mp4", cdn, "bytes 0-1/bytes 2", {}, "mp4"},
      {"206 removal is one pass", 206, "video/mp4", cdn, "bybytes tes 0-1/2", {}, "error:empty"},
      {"hls mime", 200, "application/vnd.apple.mpegurl", cdn, nullptr, {}, "error:streaming"},
      {"hls x-mime", 200, "Audio/X-MpegURL", cdn, nullptr, {}, "error:streaming"},
      {"hls path", 200, "", "https://sns-video.xhscdn.com/a/INDEX.M3U8", nullptr, {}, "error:streaming"},
      {"jpeg", 200, "image/jpeg", cdn, nullptr, {}, "jpeg"},
      {"png with parameters", 200, "image/PNG; charset=binary", cdn, nullptr, {}, "png"},
      {"webm", 200, "video/webm", cdn, nullptr, {}, "webm"},
      {"quicktime", 200, "video/quicktime", cdn, nullptr, {}, "mov"},
      {"tiff", 200, "image/tiff", cdn, nullptr, {}, "error:unsupported"},
      {"unknown image", 200, "image/x-unknown", cdn, nullptr, {}, "error:unsupported"},
      {"matroska", 200, "video/x-matroska", cdn, nullptr, {}, "error:unsupported"},
      {"html", 200, "text/html", "https://sns-video.xhscdn.com/a.mp4", nullptr, {}, "error:unsupported"},
      {"octet, url ext", 200, "application/octet-stream", "https://sns-video.xhscdn.com/a/B.MP4", nullptr, {}, "mp4"},
      {"binary octet, suggested", 200, "binary/octet-stream", cdn, nullptr, std::string("clip.MOV"), "mov"},
      {"no mime, url ext", 200, "", "https://sns-video.xhscdn.com/a.webp", nullptr, {}, "webp"},
      {"octet, unknown ext", 200, "application/octet-stream", "https://x.xhscdn.com/a.bin", nullptr,
       std::string("a.exe"), "download"},
      {"not http", std::nullopt, "", "https://x.xhscdn.com/a.gif", nullptr, {}, "gif"},
      {"not http, no url", std::nullopt, "", nullptr, nullptr, {}, "download"},
  };
  for (const ResponseCase& c : cases) {
    MediaResponse r;
    r.statusCode = c.status;
    r.mimeType = c.mime;
    if (c.url) r.url = Url::parse(c.url);
    // The header is stored under a lower-case name.
    if (c.range) r.headers.push_back({"content-range", c.range});
    std::string got;
    try {
      got = P::fileExtension(r, c.suggested);
    } catch (const MediaDownloadError& e) {
      got = "error:" + kindName(e.kind());
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Path separators and colons become hyphens, and invisible and control characters are dropped.
// Leading dots and blanks are trimmed, text is composed, and an empty stem gets the fallback
// title.
TEST(MediaDownloadPolicyTest, Filenames) {
  const struct {
    std::string raw, ext, expected;
  } cases[] = {
      {"夏日穿搭.jpg", "jpg", "夏日穿搭.jpg"},
      {"a/b\\c:d", "png", "a-b-c-d.png"},
      {"..  ..", "mp4", "Marrowfinch-笔记媒体.mp4"},
      {std::string(" .\x01\x7f\u200b. "), "mp4", "Marrowfinch-笔记媒体.mp4"},
      {"标题.带点", "download", "标题.download"},
      {"note\u200e title\x07.webm", "webm", "note title.webm"},
      {"Cafe\u0301", "jpg", "Caf\u00e9.jpg"},  // composed
      {".hidden", "gif", "hidden.gif"},
      {"", "heic", "Marrowfinch-笔记媒体.heic"},
  };
  for (const auto& c : cases) EXPECT_EQ(P::filename(c.raw, c.ext), c.expected) << c.raw;

  std::string longTitle;
  for (int i = 0; i < 200; ++i) longTitle += "字";
  std::string cut = P::filename(longTitle, "mp4");
  // The stem is cut at 160 bytes on whole clusters. 53 three-byte characters make 159 bytes, and a
  // 54th would make 162, so the result is 53 clusters plus 4 for ".mp4".
  EXPECT_EQ(text::graphemeCount(cut), 53u + 4u);
  EXPECT_EQ(cut.size(), 159u + 4u);

  // Whole grapheme clusters only: a flag (8 bytes) is never split.
  std::string flags;
  for (int i = 0; i < 30; ++i) flags += "\U0001F1E8\U0001F1F3";
  // Twenty 8-byte flags fill exactly 160 bytes, so no flag is split.
  EXPECT_EQ(P::filename(flags, "jpg").size(), 160u + 4u);

  // A second pass keeps the stem and swaps the extension, also after a cut.
  for (std::string raw : {std::string("旅行.vlog"), longTitle, std::string(159, 'a') + " b", std::string("x.y.z")}) {
    // The first pass treats ".download" as the extension to replace; the second must leave the
    // stem it produced unchanged.
    std::string first = P::filename(raw + ".download", "download");
    std::string second = P::filename(first, "mp4");
    EXPECT_EQ(P::deletingPathExtension(second), P::deletingPathExtension(first)) << raw;
    EXPECT_EQ(P::pathExtension(second), "mp4");
  }
  // One cluster longer than the cut leaves nothing: the fallback name, not a hidden file.
  std::string heavy = "a" + [] { std::string s; for (int i = 0; i < 100; ++i) s += "\u0301"; return s; }();
  // One "a" with 100 two-byte combining marks is a single cluster of 201 bytes, over the 160-byte
  // limit.
  EXPECT_EQ(P::filename(heavy, "png"), "Marrowfinch-笔记媒体.png");
}

TEST(MediaDownloadPolicyTest, PathExtensionRule) {
  // The extension is the text after the last dot of the last path component, with a trailing slash
  // ignored. Its case is kept, and a leading dot alone is no extension.
  EXPECT_EQ(P::pathExtension("/a/b.MP4"), "MP4");
  EXPECT_EQ(P::pathExtension("/a.b/c"), "");
  EXPECT_EQ(P::pathExtension(".bashrc"), "");
  EXPECT_EQ(P::pathExtension("a.tar.gz"), "gz");
  EXPECT_EQ(P::pathExtension("/dir/x.jpg/"), "jpg");
  EXPECT_EQ(P::deletingPathExtension("a.tar.gz"), "a.tar");
  EXPECT_EQ(P::deletingPathExtension("noext"), "noext");
}

TEST(MediaDownloadPolicyTest, FreeNameInFolder) {
  test::TempDir dir("mrf-policy-");
  EXPECT_EQ(P::destination(dir.path(), "clip.mp4"), dir / "clip.mp4");
  dir.writeFile("clip.mp4", "x");
  dir.writeFile("clip (1).mp4", "x");
  std::filesystem::create_directory(dir / "clip (2).mp4");  // a folder counts as taken
  // clip.mp4, "clip (1)" and "clip (2)" are taken, so the first free suffix is 3.
  EXPECT_EQ(P::destination(dir.path(), "clip.mp4"), dir / "clip (3).mp4");
  std::filesystem::create_symlink(dir / "nowhere", dir / "clip (3).mp4");  // so does a dangling link
  EXPECT_EQ(P::destination(dir.path(), "clip.mp4"), dir / "clip (4).mp4");
}

// Numbered names stop at 9999. With the base name and all 9999 numbered names taken, destination
// throws the folder error. Freeing "(9999)" makes that the answer, so the search reaches the last
// number.
TEST(MediaDownloadPolicyTest, FolderErrorAfterNineThousandNineHundredNinetyNine) {
  test::TempDir dir("mrf-policy-");
  dir.writeFile("a.jpg", "");
  for (int i = 1; i <= 9999; ++i) dir.writeFile("a (" + std::to_string(i) + ").jpg", "");
  try {
    P::destination(dir.path(), "a.jpg");
    FAIL() << "no error";
  } catch (const MediaDownloadError& e) {
    EXPECT_EQ(e.kind(), MediaDownloadError::folder);
  }
  std::filesystem::remove(dir / "a (9999).jpg");
  EXPECT_EQ(P::destination(dir.path(), "a.jpg"), dir / "a (9999).jpg");
}

}  // namespace
}  // namespace mrf
