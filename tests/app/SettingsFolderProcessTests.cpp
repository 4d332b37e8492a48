// "在文件管理器中显示" in the settings page's 下载 category, in the real
// application, with the keys a user presses and a file manager of the test's
// own as the desktop's handler of folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/FolderBookmark.h"
#include "platform/Json.h"
#include "tests/app/AppProcess.h"

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace apptest;

const std::string settingsTitle = "Marrowfinch设置";

class SettingsFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(startDisplay()) << "Xvfb did not start"; }
  static void TearDownTestSuite() { stopDisplay(); }

  // The user's default handler of folders writes each URI it is given to
  // "shown.txt", and the ibus mode it inherited to "ibus-mode.txt".
  void installFileManager() {
    const fs::path script = app.user().dir().writeFile(
        "bin/files", "#!/bin/sh\nprintf '%s\\n' \"${IBUS_ENABLE_SYNC_MODE-unset}\" > '" +
                         inheritedMode().string() + "'\nprintf '%s\\n' \"$@\" >> '" + shown().string() +
                         "'\n");
    fs::permissions(script, fs::perms::owner_all);
    app.user().dir().writeFile("data/applications/mrf-test-files.desktop",
                               "[Desktop Entry]\nType=Application\nName=Files\nNoDisplay=true\nExec=" +
                                   script.string() + " %u\nMimeType=inode/directory;\n");
    app.user().dir().writeFile("config/mimeapps.list",
                               "[Default Applications]\ninode/directory=mrf-test-files.desktop\n");
  }
  fs::path shown() const { return app.user().path("shown.txt"); }
  fs::path inheritedMode() const { return app.user().path("ibus-mode.txt"); }

  // Settings (Ctrl+,) opens on 专注; three Tabs from the top of the page reach
  // the 下载 category's button in the sidebar.
  void openDownloadsCategory() {
    keys({"ctrl+comma"});
    ASSERT_TRUE(
        waitFor([&] { return count(app.log(), "Marrowfinch settings category delivered: none\n") > 0; }, 20s))
        << app.log();
    ASSERT_TRUE(waitFor([] { return windowsNamed(settingsTitle).size() == 1; }, 10s));
    run({"/usr/bin/xdotool", "windowactivate", "--sync", windowsNamed(settingsTitle).front()});
    pause(500ms);
    keys({"Tab", "Tab", "Tab", "Return"}, 150ms);
    pause(800ms);  // the category reads its folder
  }
  // From the 下载 button: 软件与隐私, 关闭设置, then the category's 选择… and
  // 在文件管理器中显示 (skipped by Tab while the folder is unavailable).
  void pressShowInFileManager() { keys({"Tab", "Tab", "Tab", "Tab", "Return"}, 150ms); }

  AppProcess app;
};

TEST_F(SettingsFolderTest, ShowingTheDefaultFolderBeforeAnySaveMakesItAndHandsItToTheFileManager) {
  installFileManager();
  ASSERT_TRUE(app.showHome()) << app.log();
  const fs::path downloads = app.user().path("home/Downloads");
  // Whatever the start made, the folder is missing when the user asks for it.
  fs::remove_all(downloads);
  ASSERT_NO_FATAL_FAILURE(openDownloadsCategory());
  pressShowInFileManager();
  ASSERT_TRUE(waitFor([&] { return fs::exists(shown()); }, 10s)) << app.log();
  // GIO hands a local folder over as its path.
  EXPECT_EQ(contents(shown()), downloads.string() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(downloads.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The mode the application asked of ibus for itself is not the file manager's.
  const char* users = std::getenv("IBUS_ENABLE_SYNC_MODE");
  EXPECT_EQ(contents(inheritedMode()), std::string(users ? users : "unset") + "\n");
  EXPECT_EQ(count(app.log(), "Marrowfinch bridge operation failed: "), 0u) << app.log();
  app.endCleanly();
}

TEST_F(SettingsFolderTest, AChosenFolderRemovedSinceGivesTheErrorAndShowsNothing) {
  installFileManager();
  const fs::path chosen = app.user().path("home/图片/保存");
  fs::create_directories(chosen);
  Json defaults = Json::object();
  defaults["marrowfinch.mediaDownloads.folderMode"] = "custom";
  defaults["marrowfinch.mediaDownloads.bookmark"] = FolderBookmark::create(chosen);
  app.user().dir().writeFile("config/Marrowfinch/user-defaults.json", defaults.dump());
  ASSERT_TRUE(app.showHome()) << app.log();
  ASSERT_NO_FATAL_FAILURE(openDownloadsCategory());
  // Removed while the page shows it as available.
  fs::remove_all(chosen);
  pressShowInFileManager();
  EXPECT_TRUE(waitFor(
      [&] { return count(app.log(), "Marrowfinch bridge operation failed: downloadAction\n") > 0; }, 10s))
      << app.log();
  pause(1s);
  EXPECT_FALSE(fs::exists(shown()));
  // A chosen folder is never made again.
  EXPECT_FALSE(fs::exists(chosen));
  app.endCleanly();
}

}  // namespace
}  // namespace mrf
