// The media commands end to end: the probe in the focus world of a real web
// view, then the pipeline's download through the view's network session.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <vector>

#include "app/MediaActions.h"
#include "app/gui/AppDelegate.h"
#include "app/gui/MediaProbe.h"
#include "platform/UserDefaults.h"
#include "tests/downloads/ImageFixtures.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/ProxiedWebView.h"
#include "tests/support/gui/ScriptCall.h"

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;

// Runs a real web view through a test proxy, with a JPEG and a note page served. SetUp loads the
// note, so every test starts on that page.
class MediaProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(saveFolder);
    downloads.setOnUpdate([this](const MediaDownloadUpdate& u) { records.push_back(u); });
    web.server().serve("sns-img-qc.xhscdn.com", "/a.jpg", HttpResponse::bytes(jpeg, "image/jpeg"));
    web.server().serve("www.xiaohongshu.com", "/explore/n1",
                       HttpResponse::html("<title>t</title><img src=\"https://sns-img-qc.xhscdn.com/a.jpg\">"));
    ASSERT_TRUE(web.load("https://www.xiaohongshu.com/explore/n1"));
  }
  // Defines the probe in `world` (empty: the page's own world).
  void define(const std::string& body, const char* world = MediaActions::world) {
    const std::string script = "window.__mrfMacMedia = { current: () => " + body + " }; true";
    ASSERT_TRUE(test::evaluateScript(web.view(), script, *world ? world : nullptr, 10000ms).answered);
  }
  // The shell's download-started hand-off on the view's session, the view as the main one.
  void handOffDownloads() {
    // Downloads of the view's session go to `gui::handOffDownload`, with this view as the main one
    // and this fixture's pipeline.
    g_signal_connect(web.session(), "download-started",
                     G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
                       auto* test = static_cast<MediaProbeTest*>(self);
                       gui::handOffDownload(download, test->web.view(), &test->downloads);
                     }),
                     this);
  }
  // Disconnects the hand-off so the session never calls it with a fixture that is gone.
  void TearDown() override { g_signal_handlers_disconnect_by_data(web.session(), this); }
  const MediaDownloadUpdate& outcome() {
    // Waits up to 30s for a final, non-busy record. With none, it returns an empty static update,
    // so the caller's comparison fails instead of indexing an empty vector.
    EXPECT_TRUE(test::runUntil([&] { return !records.empty() && !records.back().busy; }, 30s));
    static const MediaDownloadUpdate none;
    return records.empty() ? none : records.back();
  }

  test::ProxiedWebView web;
  test::TempDir dir{"mrf-media-probe-"};
  fs::path saveFolder = dir / "Saved";
  UserDefaults defaults{dir / "config" / "user-defaults.json"};
  MediaDownloadFolder folder{defaults, saveFolder};
  MediaDownloads downloads{folder, {.temporaryFolder = dir / "cache"}};
  std::shared_ptr<MediaPage> page = gui::mediaPage(web.view());
  std::vector<MediaDownloadUpdate> records;
  std::vector<MediaDownloadUpdate> bubble;
  // The folder port is left empty; these tests never use the folder command.
  MediaActions actions{downloads,
                       {[this] { return page; }, [this](const MediaDownloadUpdate& u) { bubble.push_back(u); }, {}}};
  const std::string jpeg = test::images::jpeg(32, 32);
};

// The file is named from the probe's title plus ".jpeg", and it is the only file in the save
// folder.
TEST_F(MediaProbeTest, TheCurrentImageIsSaved) {
  handOffDownloads();
  define("({ kind: 'image', url: document.querySelector('img').src, title: '猫' })");
  actions.mediaAction("download");
  // The pipeline's own download passes the session's hand-off untouched.
  EXPECT_EQ(outcome().file, saveFolder / "猫.jpeg");
  EXPECT_EQ(test::readFile(saveFolder / "猫.jpeg"), jpeg);
  EXPECT_EQ(std::distance(fs::directory_iterator(saveFolder), fs::directory_iterator()), 1);
}

TEST_F(MediaProbeTest, PageDownloadsOfTheMainViewOnlyReachThePipeline) {
  handOffDownloads();
  // Another view on the same session: its download is cancelled at once.
  auto* other = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", web.session(), nullptr)));
  bool otherFailed = false;
  WebKitDownload* refused = webkit_web_view_download_uri(other, "https://sns-img-qc.xhscdn.com/a.jpg");
  g_signal_connect(refused, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &otherFailed);
  EXPECT_TRUE(test::runUntil([&] { return otherFailed; }, 30s));
  g_object_unref(refused);
  g_object_unref(other);
  EXPECT_TRUE(records.empty());

  // One the main view's page started is adopted and saved.
  g_object_unref(webkit_web_view_download_uri(web.view(), "https://sns-img-qc.xhscdn.com/a.jpg"));
  ASSERT_TRUE(outcome().file.has_value()) << outcome().title << outcome().detail;
  EXPECT_EQ(outcome().file->parent_path(), saveFolder);
  EXPECT_EQ(test::readFile(*outcome().file), jpeg);
}

// Each answer gives the unsupported failure without fetching the image. A probe in the page's
// world is not visible in the focus world. A Promise, null, or a body that throws is not a record.
TEST_F(MediaProbeTest, AnswersThatAreNoRecord) {
  const std::string unsupported = MediaDownloadError::message(MediaDownloadError::unsupported);
  struct Case {
    const char* body;
    const char* world;
  } cases[] = {
      {"({ url: 'https://sns-img-qc.xhscdn.com/a.jpg' })", ""},  // the page's world: not ours
      {"Promise.resolve({ url: 'https://sns-img-qc.xhscdn.com/a.jpg' })", MediaActions::world},
      {"null", MediaActions::world},
      {"{ throw new Error('x') }", MediaActions::world},
  };
  for (const auto& c : cases) {
    // Reloaded per case, so an earlier case's probe is gone.
    ASSERT_TRUE(web.load("https://www.xiaohongshu.com/explore/n1"));
    define(c.body, c.world);
    records.clear();
    // The image's request count before the command, to show that none is added.
    const std::size_t fetched = web.server().requestCount("/a.jpg");
    actions.mediaAction("download");
    EXPECT_EQ(outcome(), (MediaDownloadUpdate{"未能保存文件", unsupported})) << c.body;
    EXPECT_EQ(web.server().requestCount("/a.jpg"), fetched) << c.body;
  }
  EXPECT_TRUE(bubble.empty());
}

// An image record for the video command gives only the bubble. No download starts, so no hand-off
// is needed.
TEST_F(MediaProbeTest, AVideoCommandOnAnImage) {
  define("({ kind: 'image', url: document.querySelector('img').src })");
  actions.mediaAction("video");
  ASSERT_TRUE(test::runUntil([&] { return !bubble.empty(); }));
  EXPECT_EQ(bubble[0].title, "视频已关闭");
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace mrf
