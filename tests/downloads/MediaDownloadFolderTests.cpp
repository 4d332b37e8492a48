/*
 * Tests MediaDownloadFolder, which stores the user's save folder in UserDefaults as a mode string
 * plus a FolderBookmark and resolves it back to a path, falling back to a default downloads
 * folder. Each test gets a temporary folder with a Downloads folder, a Chosen folder and its own
 * defaults file. select, useDefault, resolve, resolveForSaving and snapshot therefore act only on
 * this state. Failures are expected as a MediaDownloadError of kind folder, which failsWithFolder
 * detects. FolderBookmark is also tested alone for round trips and refusals.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "downloads/MediaDownloadError.h"
#include "downloads/MediaDownloadFolder.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/FolderBookmark.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

namespace mrf {
namespace {

namespace fs = std::filesystem;

class MediaDownloadFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(downloads);
    fs::create_directory(chosen);
  }
  // Returns true only for a folder-kind MediaDownloadError. No exception or another kind gives
  // false, and other exception types propagate.
  bool failsWithFolder(const std::function<void()>& action) {
    try {
      action();
    } catch (const MediaDownloadError& e) {
      return e.kind() == MediaDownloadError::folder;
    }
    return false;
  }
  test::TempDir dir{"mrf-folder-"};
  fs::path downloads = dir / "Downloads";
  fs::path chosen = dir / "Chosen";
  UserDefaults defaults{dir / "config" / "user-defaults.json"};
  // Declared after defaults and downloads because members are built in declaration order, so both
  // exist before the folder object takes them.
  MediaDownloadFolder folder{defaults, downloads};
};

TEST_F(MediaDownloadFolderTest, FirstLaunchUsesTheFallback) {
  EXPECT_EQ(folder.resolve(), downloads);
  EXPECT_EQ(folder.snapshot(), (Json{{"path", downloads.string()}, {"isDefault", true}, {"available", true}}));
  // Without a fallback argument, the folder falls back to files::downloadsFolder().
  EXPECT_EQ(MediaDownloadFolder(defaults).fallback(), files::downloadsFolder());
}

TEST_F(MediaDownloadFolderTest, SelectThenUseDefault) {
  folder.select(chosen);
  EXPECT_EQ(defaults.stringValue(MediaDownloadFolder::modeKey), "custom");
  ASSERT_TRUE(defaults.stringValue(MediaDownloadFolder::bookmarkKey));
  EXPECT_EQ(folder.resolve(), chosen);
  EXPECT_EQ(folder.snapshot(), (Json{{"path", chosen.string()}, {"isDefault", false}, {"available", true}}));

  // The choice lives in the defaults file: a new object on a re-read file sees it.
  UserDefaults reread(defaults.file());
  EXPECT_EQ(MediaDownloadFolder(reread, downloads).resolve(), chosen);

  // useDefault only switches the mode. The bookmark stays stored unchanged, so re-selecting needs
  // no new bookmark.
  std::string bookmark = *defaults.stringValue(MediaDownloadFolder::bookmarkKey);
  folder.useDefault();
  EXPECT_EQ(defaults.stringValue(MediaDownloadFolder::modeKey), "default");
  EXPECT_EQ(folder.resolve(), downloads);
  EXPECT_EQ(defaults.stringValue(MediaDownloadFolder::bookmarkKey), bookmark);
}

TEST_F(MediaDownloadFolderTest, DeletedCustomFolderIsUnavailable) {
  folder.select(chosen);
  fs::remove(chosen);
  EXPECT_TRUE(failsWithFolder([&] { folder.resolve(); }));
  // snapshot reports an unavailable folder with fixed text instead of throwing, and the mode stays
  // custom, so the choice is kept for when the folder returns.
  EXPECT_EQ(folder.snapshot(), (Json{{"path", "原下载文件夹暂不可用"}, {"isDefault", false}, {"available", false}}));
  EXPECT_EQ(defaults.stringValue(MediaDownloadFolder::modeKey), "custom");
  // A file where the folder was is no folder either.
  std::ofstream(chosen.string()) << "x";
  EXPECT_TRUE(failsWithFolder([&] { folder.resolve(); }));
}

TEST_F(MediaDownloadFolderTest, ReplacedFolderIsStaleAndRenewed) {
  folder.select(chosen);
  std::string before = *defaults.stringValue(MediaDownloadFolder::bookmarkKey);
  // Another folder takes its place while the old one still exists elsewhere.
  fs::create_directory(dir / "replacement");
  fs::rename(chosen, dir / "moved-away");
  fs::rename(dir / "replacement", chosen);
  // The old bookmark still names the moved-away folder, so resolving it directly is stale. The
  // folder object follows the path instead and stores a fresh bookmark in place of the old one.
  EXPECT_TRUE(FolderBookmark::resolve(before).stale);
  EXPECT_EQ(folder.resolve(), chosen);
  std::string after = *defaults.stringValue(MediaDownloadFolder::bookmarkKey);
  EXPECT_NE(after, before);
  EXPECT_FALSE(FolderBookmark::resolve(after).stale);
}

TEST_F(MediaDownloadFolderTest, MissingOrDamagedBookmark) {
  // Mode custom with no bookmark stored at all already fails.
  defaults.set(MediaDownloadFolder::modeKey, "custom");
  EXPECT_TRUE(failsWithFolder([&] { folder.resolve(); }));
  // A plain string, non-JSON text, an empty object, a number and a bookmark-shaped object whose
  // inode is not numeric all fail the same way, and snapshot marks each unavailable.
  for (Json bad : {Json("garbage"), Json("{}"), Json(42),
                   Json(R"({"device":"1","inode":"x","kind":"marrowfinch.folder-bookmark","path":"Lw==","version":1})")}) {
    defaults.set(MediaDownloadFolder::bookmarkKey, bad);
    EXPECT_TRUE(failsWithFolder([&] { folder.resolve(); })) << bad.dump();
    EXPECT_EQ(folder.snapshot()["available"], false);
  }
}

TEST_F(MediaDownloadFolderTest, UnexpectedModeMeansDefault) {
  folder.select(chosen);
  // Only the exact string custom selects the chosen folder. Case differences, empty text, booleans
  // and null all mean default.
  for (Json mode : {Json(""), Json("Custom"), Json(true), Json(nullptr)}) {
    defaults.set(MediaDownloadFolder::modeKey, mode);
    EXPECT_EQ(folder.resolve(), downloads) << mode.dump();
    EXPECT_EQ(folder.snapshot()["isDefault"], true);
  }
}

TEST_F(MediaDownloadFolderTest, InvalidSelectionsLeaveThePreviousChoice) {
  folder.select(chosen);
  const std::optional<Json> bookmark = defaults.value(MediaDownloadFolder::bookmarkKey);
  fs::path file = dir.writeFile("file.txt", "x");
  // A regular file, a missing path, a relative path and an empty path are each refused by select
  // and by the static validate alike.
  for (const fs::path& bad : {file, dir / "missing", fs::path("relative/folder"), fs::path()}) {
    EXPECT_TRUE(failsWithFolder([&] { folder.select(bad); })) << bad;
    EXPECT_TRUE(failsWithFolder([&] { MediaDownloadFolder::validate(bad); })) << bad;
  }
  // Skipped when running as root, since root can write into a folder without write permission.
  if (::geteuid() != 0) {
    fs::path readOnly = dir / "readonly";
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(failsWithFolder([&] { folder.select(readOnly); }));
  }
  // The stored bookmark is identical afterwards, so a refused selection writes nothing and the
  // earlier choice still resolves.
  EXPECT_EQ(defaults.value(MediaDownloadFolder::bookmarkKey), bookmark);
  EXPECT_EQ(folder.resolve(), chosen);
  EXPECT_NO_THROW(MediaDownloadFolder::validate(chosen));
}

TEST_F(MediaDownloadFolderTest, SavingMakesAMissingDefaultFolderButNeverAChosenOne) {
  // A fresh account: neither the folder nor its parent exists yet.
  const fs::path fresh = dir / "home" / "Downloads";
  MediaDownloadFolder missing{defaults, fresh};
  EXPECT_EQ(missing.resolve(), fresh);
  EXPECT_FALSE(fs::exists(fresh)) << "resolving alone (the settings page) makes nothing";
  // A umask of 022 makes the created mode exactly 0755 whatever the runner's umask is; the old
  // mask is restored straight after.
  const mode_t mask = ::umask(022);
  EXPECT_EQ(missing.resolveForSaving(), fresh);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Masking with 07777 keeps permission and special bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_NO_THROW(MediaDownloadFolder::validate(fresh));
  EXPECT_EQ(missing.resolveForSaving(), fresh);  // already there: kept as it is

  // A default that cannot be made still ends in the folder error.
  const fs::path blocked = dir.writeFile("blocker", "x") / "Downloads";
  MediaDownloadFolder unwritable{defaults, blocked};
  EXPECT_TRUE(failsWithFolder([&] { MediaDownloadFolder::validate(unwritable.resolveForSaving()); }));
  if (::geteuid() != 0) {
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    MediaDownloadFolder belowLocked{defaults, locked / "Downloads"};
    EXPECT_TRUE(failsWithFolder([&] { MediaDownloadFolder::validate(belowLocked.resolveForSaving()); }));
    // The failed attempt under a read-only parent leaves nothing behind.
    EXPECT_FALSE(fs::exists(locked / "Downloads"));
  }

  // A chosen folder that went away is never made again.
  missing.select(chosen);
  fs::remove(chosen);
  // For a chosen folder, resolveForSaving fails with the folder error instead of recreating the
  // path.
  EXPECT_TRUE(failsWithFolder([&] { missing.resolveForSaving(); }));
  EXPECT_FALSE(fs::exists(chosen));
}

TEST(FolderBookmarkTest, RoundTripAndRefusals) {
  test::TempDir dir("mrf-bookmark-");
  fs::path odd = dir / std::string("caf\xE9 \xFF dir");  // not UTF-8: paths are bytes
  fs::create_directory(odd);
  // create refuses files and missing paths. resolve refuses non-JSON text and a bookmark whose
  // folder was removed. All of these throw SystemError, not MediaDownloadError.
  std::string data = FolderBookmark::create(odd);
  FolderBookmark::Resolution r = FolderBookmark::resolve(data);
  EXPECT_EQ(r.folder, odd);
  EXPECT_FALSE(r.stale);
  EXPECT_THROW(FolderBookmark::create(dir.writeFile("f", "x")), SystemError);
  EXPECT_THROW(FolderBookmark::create(dir / "missing"), SystemError);
  EXPECT_THROW(FolderBookmark::resolve("not json"), SystemError);
  fs::remove(odd);
  EXPECT_THROW(FolderBookmark::resolve(data), SystemError);
}

}  // namespace
}  // namespace mrf
