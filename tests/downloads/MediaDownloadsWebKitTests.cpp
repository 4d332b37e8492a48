// The pipeline with real WebKitDownloads in a real web view under Xvfb,
// fetching from the loopback HTTPS fixture at the media hosts through the
// test proxy.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "downloads/MediaDownloads.h"
#include "downloads/gui/WebKitMediaDownloads.h"
#include "platform/Files.h"
#include "platform/UserDefaults.h"
#include "tests/downloads/ImageFixtures.h"
#include "tests/downloads/MediaFixtures.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/ProxiedWebView.h"

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;

// The media host every `start` path is fetched from. The loopback server answers for it, and the
// page loaded in SetUp is on a different host.
constexpr const char* kHost = "sns-img-qc.xhscdn.com";

// Compresses in a single convert call marked as input-at-end. The output buffer is the input size
// plus 1024 bytes and is trimmed to the count the converter reports as written.
std::string gzip(const std::string& data) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 6);
  std::string out(data.size() + 1024, '\0');
  gsize read = 0, written = 0;
  g_converter_convert(G_CONVERTER(compressor), data.data(), data.size(), out.data(), out.size(),
                      G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
  g_object_unref(compressor);
  out.resize(written);
  return out;
}

}  // namespace

// Lets gtest print a MediaDownloadUpdate when an EXPECT_EQ on updates fails. A missing file or
// progress prints as "-".
void PrintTo(const MediaDownloadUpdate& u, std::ostream* os) {
  *os << "{" << u.title << " | " << u.detail << " | " << (u.file ? u.file->string() : "-") << " | busy " << u.busy
      << " | " << u.progress.value_or("-") << " | cancellable " << u.cancellable << "}";
}

namespace {

// Pairs each update with the time it arrived, so ProgressRecordsAreSpacedOut can measure the gaps
// between progress records.
struct Record {
  MediaDownloadUpdate update;
  gint64 at;  // monotonic microseconds
};

class MediaDownloadsWebKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(saveFolder);
    // Taken before the pipeline exists, so TearDown can check that no download left a file in the
    // user's downloads folder.
    downloadsBefore = count(files::downloadsFolder());
    make();
    web.server().serve("www.xiaohongshu.com", "/explore/n1", HttpResponse::html("<title>note</title>"));
    // A page must be showing before `source(web.view())` is asked for in `start`.
    ASSERT_TRUE(web.load("https://www.xiaohongshu.com/explore/n1"));
    // The shell's hand-off: page downloads go to the pipeline, its own are left alone.
    startedHandler = g_signal_connect(web.session(), "download-started",
                                      G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
                                        auto* me = static_cast<MediaDownloadsWebKitTest*>(self);
                                        // Downloads the pipeline started itself are only counted,
                                        // so SavesAJpegTwiceUnderFreeNames can check the hand-off
                                        // saw each of them once.
                                        if (gui::WebKitMediaDownloads::owns(download)) {
                                          ++me->ownedHandOffs;
                                          return;
                                        }
                                        // Any other download, such as one the page starts, is
                                        // handed to the pipeline to adopt.
                                        me->pipeline->attach(gui::WebKitMediaDownloads::transfer(download));
                                      }),
                                      this);
  }
  void TearDown() override {
    // Disconnects before the pipeline is destroyed, so a late download-started signal cannot reach
    // a freed pipeline.
    g_signal_handler_disconnect(web.session(), startedHandler);
    pipeline.reset();
    // Gives the main loop time to finish cleanup after the pipeline is gone, before the temporary
    // folder is checked to be empty.
    test::runFor(100ms);
    // Nothing outside the save and transfer folders.
    EXPECT_EQ(count(files::downloadsFolder()), downloadsBefore);
    EXPECT_EQ(count(temporary), 0u);
  }
  void make(MediaDownloadsEnvironment environment = {}) {
    // Always overrides the caller's temporary folder with the fixture's, so TearDown checks the
    // folder the pipeline really used.
    environment.temporaryFolder = temporary;
    pipeline = std::make_unique<MediaDownloads>(folder, std::move(environment));
    // Each update is recorded and then passed to `onRecord`, which a test can set to cancel or
    // interfere at a chosen update.
    pipeline->setOnUpdate([this](const MediaDownloadUpdate& u) {
      records.push_back({u, g_get_monotonic_time()});
      if (onRecord) onRecord(u);
    });
  }
  static std::size_t count(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    // An error from opening or advancing the iterator ends the loop, so a missing folder counts as
    // 0.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  void start(const std::string& path, std::optional<std::string> title = "猫") {
    // Clears earlier records, so `outcome` and the title checks see only this download.
    records.clear();
    auto source = gui::WebKitMediaDownloads::source(web.view());
    pipeline->start(*Url::parse(std::string("https://") + kHost + path), title, *source);
  }
  // Waits for the last record of the download (busy false).
  const MediaDownloadUpdate& outcome() {
    // The 30-second limit is for the slow streamed responses. On timeout the last record is still
    // returned, or `none` when there is none.
    EXPECT_TRUE(test::runUntil([&] { return !records.empty() && !records.back().update.busy; }, 30s));
    EXPECT_FALSE(pipeline->isBusy());
    static const MediaDownloadUpdate none;
    return records.empty() ? none : records.back().update;
  }
  std::string failure(MediaDownloadError::Kind kind) const { return MediaDownloadError::message(kind); }

  test::ProxiedWebView web;
  test::TempDir dir{"mrf-webkit-downloads-"};
  // These paths depend on `dir`, and `folder` depends on `defaults` and `saveFolder`, so their
  // declaration order must stay the same.
  fs::path saveFolder = dir / "Saved";
  fs::path temporary = dir / "cache" / "marrowfinch-media-downloads";
  UserDefaults defaults{dir / "config" / "user-defaults.json"};
  MediaDownloadFolder folder{defaults, saveFolder};
  std::unique_ptr<MediaDownloads> pipeline;
  std::vector<Record> records;
  std::function<void(const MediaDownloadUpdate&)> onRecord;
  unsigned long startedHandler = 0;
  int ownedHandOffs = 0;
  std::size_t downloadsBefore = 0;
  // A 64 × 48 JPEG shared by most tests as the body the server sends.
  const std::string jpeg = test::images::jpeg(64, 48);
};

TEST_F(MediaDownloadsWebKitTest, SavesAJpegTwiceUnderFreeNames) {
  web.server().serve(kHost, "/a.jpg", HttpResponse::bytes(jpeg, "image/jpeg"));
  start("/a.jpg");
  EXPECT_EQ(outcome().file, saveFolder / "猫.jpeg");
  EXPECT_EQ(test::readFile(saveFolder / "猫.jpeg"), jpeg);
  std::vector<std::string> titles;
  for (const auto& r : records) titles.push_back(r.update.title);
  const std::vector<std::string> expected = {"正在下载…", "正在下载…", "正在下载：猫.jpeg", "正在下载：猫.jpeg",
                                             "正在检查文件…", "正在保存文件…", "已保存：猫.jpeg"};
  EXPECT_EQ(titles, expected);

  start("/a.jpg");
  // The first file keeps its name, so the second download gets the next free name with " (1)"
  // before the extension.
  EXPECT_EQ(outcome().file, saveFolder / "猫 (1).jpeg");
  EXPECT_EQ(test::readFile(saveFolder / "猫 (1).jpeg"), jpeg);
  // Both downloads went through the download-started hand-off as the pipeline's own, so neither
  // was adopted a second time.
  EXPECT_EQ(ownedHandOffs, 2);

  // WebKitGTK's download_uri takes no request headers: no Referer reaches the server.
  auto request = web.server().lastRequest("/a.jpg");
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->header("Referer"));
}

TEST_F(MediaDownloadsWebKitTest, IncompleteFilesAreRefused) {
  const std::string mp4 = test::media::mp4();
  // The first response declares the full length but closes one byte early. The second is complete
  // over HTTP but is an MP4 missing its last 30 bytes. Both must fail as the empty kind.
  web.server().serve(kHost, "/short.jpg", HttpResponse::closedEarly(jpeg.substr(0, jpeg.size() - 1), jpeg.size(), "image/jpeg"));
  web.server().serve(kHost, "/cut.mp4", HttpResponse::bytes(mp4.substr(0, mp4.size() - 30), "video/mp4"));
  for (const char* path : {"/short.jpg", "/cut.mp4"}) {
    start(path);
    EXPECT_EQ(outcome(), (MediaDownloadUpdate{"未能保存文件", failure(MediaDownloadError::empty)})) << path;
  }
  EXPECT_EQ(count(saveFolder), 0u);
}

TEST_F(MediaDownloadsWebKitTest, AGzipBodyIsSavedDecoded) {
  // The body is sent gzip-compressed with a Content-Encoding header. The saved file must equal the
  // uncompressed JPEG, so the download is decoded on the way in.
  web.server().serve(kHost, "/z.jpg", HttpResponse::bytes(gzip(jpeg), "image/jpeg").withHeader("Content-Encoding", "gzip"));
  start("/z.jpg");
  EXPECT_EQ(outcome().file, saveFolder / "猫.jpeg");
  EXPECT_EQ(test::readFile(saveFolder / "猫.jpeg"), jpeg);
}

TEST_F(MediaDownloadsWebKitTest, ProgressRecordsAreSpacedOut) {
  // About 82 KB sent in 2048-byte chunks 40 ms apart, so 41 chunks over about 1.6 seconds give
  // many chances for progress updates.
  const std::string big = test::media::ftyp() + test::media::moov() + test::media::mdat(40 * 2048);
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < big.size(); at += 2048) chunks.push_back(big.substr(at, 2048));
  web.server().serve(kHost, "/slow.mp4",
                     HttpResponse::streamed(chunks, 40ms, "video/mp4").withHeader("Content-Length", std::to_string(big.size())));
  start("/slow.mp4");
  EXPECT_EQ(outcome().file, saveFolder / "猫.mp4");
  std::vector<gint64> times;
  for (const auto& r : records) {
    if (r.update.progress) times.push_back(r.at);
  }
  ASSERT_GE(times.size(), 3u);
  // Gaps are in microseconds from g_get_monotonic_time. 250'000 means progress records come at
  // most once every quarter second.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 250'000) << i;
  EXPECT_EQ(test::readFile(saveFolder / "猫.mp4"), big);
}

TEST_F(MediaDownloadsWebKitTest, CancelAtEachStage) {
  // Twenty 1 KiB chunks sent 100 ms apart keep the download in progress for about two seconds.
  std::vector<std::string> slow(20, std::string(1024, 'x'));
  web.server().serve(kHost, "/slow.jpg", HttpResponse::streamed(slow, 100ms, "image/jpeg"));
  web.server().serve(kHost, "/a.jpg", HttpResponse::bytes(jpeg, "image/jpeg"));
  const MediaDownloadUpdate cancelled{"下载已取消", "可以重新下载这张图片或视频"};

  // Starting.
  start("/a.jpg");
  // Cancelled right after `start`. The cancelled update must be recorded at once, and nothing may
  // follow it, leaving exactly the starting and cancelled records.
  pipeline->cancel();
  EXPECT_EQ(records.back().update, cancelled);
  test::runFor(500ms);
  EXPECT_EQ(records.back().update, cancelled);
  EXPECT_EQ(records.size(), 2u);

  // Downloading, at the first progress record.
  onRecord = [this](const MediaDownloadUpdate& u) {
    // Cancels from inside the update callback at the first progress record.
    if (u.progress) pipeline->cancel();
  };
  start("/slow.jpg");
  EXPECT_EQ(outcome(), cancelled);
  test::runFor(500ms);
  EXPECT_EQ(records.back().update, cancelled);

  // Checking.
  onRecord = [this](const MediaDownloadUpdate& u) {
    if (u.title == "正在检查文件…") pipeline->cancel();
  };
  start("/a.jpg");
  EXPECT_EQ(outcome(), cancelled);
  test::runFor(300ms);
  EXPECT_EQ(records.back().update, cancelled);

  // Saving: ignored.
  onRecord = [this](const MediaDownloadUpdate& u) {
    // Once saving has begun, cancel has no effect: the file is still saved, and it is the only
    // file, so the earlier cancelled runs left nothing behind.
    if (u.title == "正在保存文件…") pipeline->cancel();
  };
  start("/a.jpg");
  EXPECT_EQ(outcome().file, saveFolder / "猫.jpeg");
  EXPECT_EQ(count(saveFolder), 1u);
}

TEST_F(MediaDownloadsWebKitTest, FolderRemovedDuringTheDownload) {
  // An MP4 with 8 KiB of media in 1 KiB chunks 100 ms apart. The save folder is deleted at the
  // first progress record, and the download must fail as the folder kind without re-creating the
  // folder.
  const std::string mp4 = test::media::ftyp() + test::media::moov() + test::media::mdat(8 * 1024);
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < mp4.size(); at += 1024) chunks.push_back(mp4.substr(at, 1024));
  web.server().serve(kHost, "/slow.mp4", HttpResponse::streamed(chunks, 100ms, "video/mp4"));
  onRecord = [this](const MediaDownloadUpdate& u) {
    if (u.progress) fs::remove_all(saveFolder);
  };
  start("/slow.mp4");
  EXPECT_EQ(outcome(), (MediaDownloadUpdate{"未能保存文件", failure(MediaDownloadError::folder)}));
  EXPECT_FALSE(fs::exists(saveFolder));
}

TEST_F(MediaDownloadsWebKitTest, AFileCreatedBeforeTheMoveIsKept) {
  bool intruded = false;
  // The beforeMove hook gets the target path and writes a file there the first time only. The
  // pipeline must then keep that file and move its own download to the next free name.
  make({.beforeMove = [&](const fs::path& target) {
    if (!intruded) std::ofstream(target) << "mine";
    intruded = true;
  }});
  web.server().serve(kHost, "/a.jpg", HttpResponse::bytes(jpeg, "image/jpeg"));
  start("/a.jpg");
  EXPECT_EQ(outcome().file, saveFolder / "猫 (1).jpeg");
  EXPECT_EQ(test::readFile(saveFolder / "猫.jpeg"), "mine");
  EXPECT_EQ(test::readFile(saveFolder / "猫 (1).jpeg"), jpeg);
}

TEST_F(MediaDownloadsWebKitTest, RefusalsWithoutDialogs) {
  // A 401 with a Basic challenge must fail as the login kind without any authentication dialog.
  // The redirect leads off the media host, and the HTML body is not media.
  web.server().serve(kHost, "/private.jpg",
                     HttpResponse::text("no", 401).withHeader("WWW-Authenticate", "Basic realm=\"media\""));
  web.server().serve(kHost, "/away.jpg", HttpResponse::redirect("https://www.marrowfinch.example/a.jpg"));
  web.server().serve("www.marrowfinch.example", "/a.jpg", HttpResponse::bytes(jpeg, "image/jpeg"));
  web.server().serve(kHost, "/page.jpg", HttpResponse::html("<p>not an image</p>"));
  struct Case {
    std::string url;
    MediaDownloadError::Kind expected;
  } cases[] = {
      {"https://sns-img-qc.xhscdn.com/private.jpg", MediaDownloadError::login},
      {"https://sns-img-qc.xhscdn.com/away.jpg", MediaDownloadError::unsupported},
      {"https://sns-img-qc.xhscdn.com/page.jpg", MediaDownloadError::unsupported},
      // Covered only by the certificate's wildcard, which the session does not accept.
      {"https://untrusted.xhscdn.com/a.jpg", MediaDownloadError::network},
  };
  for (const auto& c : cases) {
    records.clear();
    auto source = gui::WebKitMediaDownloads::source(web.view());
    // Uses whole URLs rather than `start`, because the last case is on a different host.
    pipeline->start(*Url::parse(c.url), "猫", *source);
    EXPECT_EQ(outcome(), (MediaDownloadUpdate{"未能保存文件", failure(c.expected)})) << c.url;
  }
  EXPECT_EQ(web.server().requestCount("/a.jpg"), 1u);  // the redirect was followed, its body not kept
  EXPECT_EQ(count(saveFolder), 0u);
}

TEST_F(MediaDownloadsWebKitTest, AStalledServerTimesOut) {
  // The stalled response never answers, so only the request timeout set here can end the download,
  // which fails as the network kind.
  make({.requestTimeout = 1});
  web.server().serve(kHost, "/stalled.jpg", HttpResponse::stalled());
  start("/stalled.jpg");
  EXPECT_EQ(outcome(), (MediaDownloadUpdate{"未能保存文件", failure(MediaDownloadError::network)}));
}

TEST_F(MediaDownloadsWebKitTest, APageDownloadIsAdopted) {
  web.server().serve(kHost, "/IMG_7.jpg", HttpResponse::bytes(jpeg, "image/jpeg"));
  web.server().serve("www.xiaohongshu.com", "/explore/n2",
                     HttpResponse::html("<a id=a href=\"https://sns-img-qc.xhscdn.com/IMG_7.jpg\" download>x</a>"));
  ASSERT_TRUE(web.load("https://www.xiaohongshu.com/explore/n2"));
  // The shell's navigation policy turns a link to the media host into a download.
  g_signal_connect(web.view(), "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Other decision types return FALSE and keep WebKit's default handling.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (!g_str_has_prefix(uri, "https://sns-img-qc.xhscdn.com/")) return FALSE;
                     // Turning the navigation into a download fires download-started for a
                     // download the pipeline did not start, so SetUp's handler adopts it.
                     webkit_policy_decision_download(decision);
                     return TRUE;
                   }),
                   nullptr);
  records.clear();
  // Clicks the link from script. No result callback is needed.
  webkit_web_view_evaluate_javascript(web.view(), "document.getElementById('a').click()", -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  // No title is given, so the name comes from the URL's last path segment, with the extension the
  // file check chose.
  EXPECT_EQ(outcome().file, saveFolder / "IMG_7.jpeg");
  EXPECT_EQ(ownedHandOffs, 0);
}

}  // namespace
}  // namespace mrf
