// A full disk during a real WebKit download is reported as "space", although
// WebKit's destination error carries no errno. The transfer folder sits on a
// 1 MiB tmpfs mounted in a private mount namespace of this test process (made
// before WebKit starts its network process, which inherits it); the test is
// skipped where the namespace cannot be made.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>

#include "downloads/MediaDownloads.h"
#include "downloads/gui/WebKitMediaDownloads.h"
#include "platform/MainDispatch.h"
#include "platform/UserDefaults.h"
#include "tests/downloads/MediaFixtures.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/ProxiedWebView.h"

namespace {

bool isolated = false;

}  // namespace

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MediaDownloadsDiskFull, AFullDiskIsSpace) {
  if (!isolated) GTEST_SKIP() << "no private mount namespace here";
  test::TempDir dir{"mrf-disk-full-"};
  const fs::path small = dir / "small";
  fs::create_directories(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0);
  fs::create_directories(dir / "Saved");
  {
    test::ProxiedWebView web;
    const std::string video = test::media::ftyp() + test::media::moov() + test::media::mdat(3 << 20);
    web.server().serve("sns-video-qc.xhscdn.com", "/big.mp4", test::HttpResponse::bytes(video, "video/mp4"));
    UserDefaults defaults(dir / "config" / "user-defaults.json");
    MediaDownloadFolder folder(defaults, dir / "Saved");
    MediaDownloads pipeline(folder, {.temporaryFolder = small / "transfers"});
    std::optional<MediaDownloadUpdate> last;
    pipeline.setOnUpdate([&](const MediaDownloadUpdate& u) { last = u; });
    auto source = gui::WebKitMediaDownloads::source(web.view());
    pipeline.start(*Url::parse("https://sns-video-qc.xhscdn.com/big.mp4"), "大", *source);
    ASSERT_TRUE(test::runUntil([&] { return last && !last->busy; }, 30s));
    EXPECT_EQ(*last, (MediaDownloadUpdate{"未能保存文件", MediaDownloadError::message(MediaDownloadError::space)}))
        << last->detail;
    EXPECT_TRUE(fs::is_empty(small / "transfers"));
  }
  umount2(small.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace mrf

int main(int argc, char** argv) {
  // Before any thread or WebKit process exists.
  isolated = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  mrf::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init();
  return RUN_ALL_TESTS();
}
