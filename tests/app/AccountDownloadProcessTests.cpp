// An account switch refused while a media save runs, and the first save of a
// fresh account, in the real application on a note page of the service's
// fixture, saving from its media host.
#include "tests/app/PrivateNetworkSuite.h"
#include "tests/support/SourceTree.h"

#include <sys/stat.h>

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

using AccountSwitch = PrivateNetworkTest;

const std::string note = "https://www.xiaohongshu.com/explore/0123456789abcdef01234567";
const std::string media = "/notes/0123456789abcdef01234567.jpg";

// The note: a page that is one link, over all of it, to `path` on the media host.
void serveNoteLinkingTo(test::LoopbackHttpsServer& server, const std::string& path, test::HttpResponse media) {
  server.serve("www.xiaohongshu.com", "/explore/0123456789abcdef01234567",
               test::HttpResponse::html("<!doctype html><meta charset=utf-8><body style=margin:0>"
                                        "<a href='https://sns-img-qc.xhscdn.com" + path +
                                        "' style='display:block;width:100vw;height:100vh;background:#c44'>图</a>"));
  server.serve("sns-img-qc.xhscdn.com", path, std::move(media));
}

// "添加账号…" from the menu bar, the offered name taken with Return.
bool addAccountFromTheMenu() {
  menuKeys({"F10", "Right", "Right", "Right", "Up", "Up", "Return"});
  if (!waitFor([] { return windowsNamed("添加账号").size() == 1; }, 10s)) return false;
  pause(500ms);
  keys({"Return"});
  return waitFor([] { return windowsNamed("添加账号").empty(); }, 10s);
}

TEST_F(AccountSwitch, AddingAnAccountWhileAMediaSaveRunsLeavesTheRegistryAsItWas) {
  // The image never finishes arriving, so the save stays busy.
  serveNoteLinkingTo(server(), media, test::HttpResponse::stalled());

  AppProcess app;
  const fs::path registry = app.user().path("data/Marrowfinch/account-profiles.json");
  ASSERT_TRUE(app.showPage(note)) << app.log();
  const std::string id = app.window();
  pause(1500ms);

  // The user clicks the image link: the save starts.
  run({"/usr/bin/xdotool", "mousemove", "--window", id, "400", "500", "click", "1"});
  ASSERT_TRUE(waitFor([&] { return server().requestCount(media) == 1; }, 20s)) << app.log();
  pause(1000ms);
  const bool existed = fs::exists(registry);
  const std::string before = contents(registry);
  const std::size_t loads = loadsEnded(app.logFile());

  ASSERT_TRUE(addAccountFromTheMenu()) << app.log();
  pause(1000ms);
  screenshot(buildDir() / "screenshots" / "app-account-refused-notice.png");
  pause(1000ms);
  EXPECT_EQ(fs::exists(registry), existed);
  EXPECT_EQ(contents(registry), before);
  EXPECT_EQ(loadsEnded(app.logFile()), loads) << "the workspace was rebuilt";

  // The save ends (its server goes away); the same request now switches.
  stopServer();
  pause(2000ms);
  ASSERT_TRUE(addAccountFromTheMenu()) << app.log();
  EXPECT_TRUE(waitFor([&] { return contents(registry).find("账号 2") != std::string::npos; }, 10s)) << app.log();
  EXPECT_TRUE(waitFor([&] { return loadsEnded(app.logFile()) > loads; }, 30s)) << app.log();

  app.endCleanly();
}

using FirstSave = PrivateNetworkTest;

TEST_F(FirstSave, AFreshAccountWithoutADownloadsFolderSavesIntoANewlyMadeOne) {
  const std::string picture = "/notes/0123456789abcdef01234567.png";
  const std::string bytes = contents(test::resourcePath("Web/images/mark.png"));
  ASSERT_FALSE(bytes.empty());
  serveNoteLinkingTo(server(), picture, test::HttpResponse::bytes(bytes, "image/png"));

  User user;
  const fs::path downloads = user.path("home/Downloads");
  ASSERT_FALSE(fs::exists(downloads));
  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string id = showPage(user, log, app, note);
  ASSERT_FALSE(id.empty()) << contents(log);
  pause(1500ms);
  run({"/usr/bin/xdotool", "mousemove", "--window", id, "400", "500", "click", "1"});

  std::vector<fs::path> saved;
  EXPECT_TRUE(waitFor(
      [&] {
        saved.clear();
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(downloads, error)) saved.push_back(entry.path());
        return saved.size() == 1 && contents(saved.front()) == bytes;
      },
      30s))
      << contents(log);
  struct stat st {};
  ASSERT_EQ(::stat(downloads.c_str(), &st), 0) << contents(log);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  const mode_t mask = ::umask(0);  // the application's too: it inherits it
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.front().extension(), ".png");
  endCleanly(app, log);
}

}  // namespace
}  // namespace mrf::apptest
