/*
 * Exercises the file helpers against real folders under a temporary directory: atomic replacement
 * and the clean-up of its leftovers, size-bounded reads (plain and confined beneath a root),
 * private 0700 folders, the XDG-derived data and config folders, and finding a bundle from an
 * executable path. Each test owns its own TempDir, so counting that folder's entries shows whether
 * a write left a temporary file behind. ScopedEnv swaps environment variables for one scope so the
 * folder lookups can be steered and then restored. Failures are checked through SystemError with
 * its error domain and code, or through ReadStatus with an errno value.
 */
#include "platform/Error.h"
#include "platform/Files.h"

#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace mrf {
namespace {

namespace fs = std::filesystem;

// Counts only the entries directly inside the folder, without recursing. The tests use it to show
// that a write left nothing beside its target. It throws, as directory_iterator does, if the
// folder cannot be opened.
std::size_t entryCount(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is captured before anything changes so the destructor can restore it. A null
  // value unsets the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // When no old value was recorded, the variable is unset again. A variable that was absent before
  // the scope is therefore absent after it.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
 private:
  // Only the pointer is kept, so the name must outlive the object. Every caller here passes a
  // string literal.
  const char* name_;
  // Empty when the variable was unset at construction.
  std::optional<std::string> old_;
};

TEST(FilesWrite, ReplacesAtomicallyWithTheRequestedMode) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  // Mode 0600 is requested explicitly, and the fileMode check confirms those exact bits.
  files::writeAtomically(file, "{\"a\":1}", 0600);
  EXPECT_EQ(test::readFile(file), "{\"a\":1}");
  EXPECT_EQ(test::fileMode(file), 0600u);

  // The umask does not narrow the mode asked for.
  const mode_t old = ::umask(077);
  // Under umask 077 a plain create would lose the group and other read bits. Getting 0644 back
  // shows the requested mode wins over the umask.
  files::writeAtomically(file, "second", 0644);
  ::umask(old);
  EXPECT_EQ(test::readFile(file), "second");
  EXPECT_EQ(test::fileMode(file), 0644u);
  EXPECT_EQ(entryCount(dir.path()), 1u) << "no temporary file is left behind";

  // An empty body is a valid write and leaves a zero-length file.
  files::writeAtomically(file, "", 0600);
  EXPECT_EQ(test::readFile(file), "");
}

TEST(FilesWrite, FailureLeavesTheTargetUntouched) {
  test::TempDir dir;
  try {
    // The parent folder does not exist, so the write must throw and leave nothing behind.
    files::writeAtomically(dir / "missing" / "f", "x");
    FAIL() << "write into a missing folder succeeded";
  } catch (const SystemError& e) {
    // The error carries the cocoa domain and a no-such-file code, not a bare errno.
    EXPECT_TRUE(e.error.is(errordomain::cocoa, cocoaerror::fileNoSuchFile)) << e.error.domain << " " << e.error.code;
  }

  // A folder in the place of the file cannot be replaced by it.
  fs::create_directory(dir / "taken");
  dir.writeFile("taken/inner", "keep");
  // The folder in the target's place, and the file inside it, must survive the failed write.
  EXPECT_THROW(files::writeAtomically(dir / "taken", "x"), SystemError);
  EXPECT_EQ(test::readFile(dir / "taken" / "inner"), "keep");
  EXPECT_EQ(entryCount(dir.path()), 1u) << "the temporary file is removed";

  // Root ignores folder permissions, so the read-only case only means something for other users.
  if (::geteuid() != 0) {
    const fs::path file = dir.writeFile("locked/f", "old");
    // Read and enter only: the existing file stays readable, but no new entry can be made beside
    // it.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    try {
      files::writeAtomically(file, "new");
      ADD_FAILURE() << "write into a read-only folder succeeded";
    } catch (const SystemError& e) {
      EXPECT_TRUE(e.error.is(errordomain::cocoa, cocoaerror::fileWriteNoPermission)) << e.error.code;
    }
    // Write permission comes back before the checks, which also lets TempDir remove the folder
    // afterwards.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(test::readFile(file), "old");
    // Only the original file remains, so the failed write left no temporary entry.
    EXPECT_EQ(entryCount(dir / "locked"), 1u);
  }
}

TEST(FilesWrite, LeftoversOfInterruptedWritesGoAndSimilarNamesStay) {
  test::TempDir dir;
  const fs::path file = dir / "account-profiles.json";
  files::writeAtomically(file, "{}", 0600);
  // Each name is paired with whether the leftover clean-up must delete it. Only a leading dot, the
  // exact target name, ".tmp-" and exactly ten lowercase letters or digits match. Uppercase, nine
  // or eleven characters, a trailing tilde, a missing dot, another base name or an empty suffix
  // all stay.
  const std::vector<std::pair<std::string, bool>> entries = {  // name, removed
      {".account-profiles.json.tmp-0a1b2c3d4e", true},
      {".account-profiles.json.tmp-zzzzzzzzzz", true},
      {".account-profiles.json.tmp-0A1B2C3D4E", false},
      {".account-profiles.json.tmp-0a1b2c3d4", false},
      {".account-profiles.json.tmp-0a1b2c3d4ef", false},
      {".account-profiles.json.tmp-0a1b2c3d4e~", false},
      {"account-profiles.json.tmp-0a1b2c3d4e", false},
      {".account-profiles.jsonx.tmp-0a1b2c3d4e", false},
      {".settings.json.tmp-0a1b2c3d4e", false},
      {".account-profiles.json.tmp-", false},
  };
  for (const auto& [name, removed] : entries) dir.writeFile(name, "x");
  // A folder and a link whose names do match the pattern. Only regular files are removed.
  fs::create_directory(dir / ".account-profiles.json.tmp-folder0000");
  // The link's target does not exist, so the link dangles; is_symlink below still detects it.
  fs::create_symlink(dir / "elsewhere", dir / ".account-profiles.json.tmp-b0000linkk");

  files::removeAtomicWriteLeftovers(file);
  for (const auto& [name, removed] : entries) EXPECT_NE(fs::exists(dir / name), removed) << name;
  EXPECT_TRUE(fs::is_directory(dir / ".account-profiles.json.tmp-folder0000")) << "a folder stays";
  EXPECT_TRUE(fs::is_symlink(dir / ".account-profiles.json.tmp-b0000linkk")) << "a link stays";
  // The real file next to the leftovers is untouched.
  EXPECT_EQ(test::readFile(file), "{}");
  // A target whose folder is missing is not an error for the clean-up.
  EXPECT_NO_THROW(files::removeAtomicWriteLeftovers(dir / "missing/settings.json"));
}

TEST(FilesRead, ReportsEachOutcome) {
  test::TempDir dir;
  // Exactly 100 bytes under a limit of 100 is ok and 101 is tooLarge, so the limit is inclusive.
  dir.writeFile("exact", std::string(100, 'x'));
  dir.writeFile("over", std::string(101, 'x'));
  dir.writeFile("empty", "");
  fs::create_directory(dir / "folder");
  // Opening a FIFO with no writer would ordinarily block; readBounded must report failed instead
  // of hanging.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  // A path running through a regular file ("exact/below") counts as missing, like an absent one.
  // Every non-ok outcome leaves data empty.
  const struct {
    fs::path path;
    files::ReadStatus status;
    std::size_t size;
  } cases[] = {
      {dir / "exact", files::ReadStatus::ok, 100},
      {dir / "empty", files::ReadStatus::ok, 0},
      {dir / "over", files::ReadStatus::tooLarge, 0},
      {dir / "absent", files::ReadStatus::missing, 0},
      {dir / "exact" / "below", files::ReadStatus::missing, 0},
      {dir / "folder", files::ReadStatus::failed, 0},
      {dir / "fifo", files::ReadStatus::failed, 0},  // must not block
  };
  for (const auto& c : cases) {
    const files::ReadResult r = files::readBounded(c.path, 100);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.data.size(), c.size) << c.path;
  }
  // A folder fails with EISDIR in the error field.
  EXPECT_EQ(files::readBounded(dir / "folder", 100).error, EISDIR);
  EXPECT_EQ(files::readBounded(dir / "exact", 100).data, std::string(100, 'x'));
}

TEST(FilesRead, BeneathARootNothingOutsideIsReached) {
  test::TempDir dir;
  dir.writeFile("root/page.html", "in");
  dir.writeFile("root/sub/deep.js", "deep");
  dir.writeFile("secret.txt", "outside");
  fs::create_directory(dir / "outside");
  dir.writeFile("outside/x.js", "outside");
  // Links inside the root that point outside it, by an absolute target, a relative target and a
  // folder link. Reading through any of them must fail with EXDEV, not follow the link.
  fs::create_symlink(dir / "secret.txt", dir / "root/link.txt");
  fs::create_symlink("../secret.txt", dir / "root/relative-link.txt");
  fs::create_directory_symlink(dir / "outside", dir / "root/away");

  // An empty path, an absolute path and any climb out through ".." all count as escaping and fail
  // with EXDEV. A missing file, or a path through a regular file, is plain missing.
  const struct {
    const char* relative;
    files::ReadStatus status;
    int error;  // for failed
    const char* data;
  } cases[] = {
      {"page.html", files::ReadStatus::ok, 0, "in"},
      {"sub/deep.js", files::ReadStatus::ok, 0, "deep"},
      {"absent.html", files::ReadStatus::missing, 0, ""},
      {"page.html/x", files::ReadStatus::missing, 0, ""},
      {"", files::ReadStatus::failed, EXDEV, ""},
      {"/etc/passwd", files::ReadStatus::failed, EXDEV, ""},
      {"../secret.txt", files::ReadStatus::failed, EXDEV, ""},
      {"sub/../../secret.txt", files::ReadStatus::failed, EXDEV, ""},
      {"link.txt", files::ReadStatus::failed, EXDEV, ""},
      {"relative-link.txt", files::ReadStatus::failed, EXDEV, ""},
      {"away/x.js", files::ReadStatus::failed, EXDEV, ""},
      {"sub", files::ReadStatus::failed, EISDIR, ""},
  };
  // Both variants must give identical results for every case.
  for (auto read : {files::readBoundedBeneath, files::readBoundedBeneathByParts}) {
    for (const auto& c : cases) {
      const files::ReadResult r = read(dir / "root", c.relative, 100);
      EXPECT_EQ(r.status, c.status) << c.relative;
      if (c.status == files::ReadStatus::failed) {
        EXPECT_EQ(r.error, c.error) << c.relative;
      }
      EXPECT_EQ(r.data, c.data) << c.relative;
    }
    // The size limit still applies beneath a root: a limit of 1 against the 2-byte page gives
    // tooLarge.
    EXPECT_EQ(read(dir / "root", "page.html", 1).status, files::ReadStatus::tooLarge);
    // A missing root reads as missing, not as failed.
    EXPECT_EQ(read(dir / "absent-root", "page.html", 100).status, files::ReadStatus::missing);
  }
}

TEST(FilesFolders, PrivateFoldersAreCreatedAndNarrowedTo0700) {
  test::TempDir dir;
  // Every folder the call creates ends at 0700, not only the last one.
  files::createPrivateFolder(dir / "new" / "inner");
  EXPECT_EQ(test::fileMode(dir / "new"), 0700u);
  EXPECT_EQ(test::fileMode(dir / "new" / "inner"), 0700u);

  fs::create_directory(dir / "wide");
  // perms::all gives 0777, so the call must narrow an existing folder and not only set the mode on
  // creation.
  fs::permissions(dir / "wide", fs::perms::all);
  files::createPrivateFolder(dir / "wide");
  EXPECT_EQ(test::fileMode(dir / "wide"), 0700u);

  dir.writeFile("plain", "x");
  // A regular file in the folder's place throws.
  EXPECT_THROW(files::createPrivateFolder(dir / "plain"), SystemError);
}

TEST(FilesFolders, CreatesNestedFoldersAndRefusesAFileInTheWay) {
  test::TempDir dir;
  const fs::path deep = dir / "a" / "b" / "c";
  // The requested mode applies to the intermediate folders too, as the check on "a" shows.
  files::createDirectories(deep, 0700);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(test::fileMode(dir / "a"), 0700u);
  // Repeating the call over existing folders succeeds, and the mode argument may be left out.
  EXPECT_NO_THROW(files::createDirectories(deep));

  dir.writeFile("plain", "x");
  // A regular file standing in as a middle part throws.
  EXPECT_THROW(files::createDirectories(dir / "plain" / "sub"), SystemError);
}

TEST(FilesFolders, PrivateFoldersAreWalkedFromTheirBaseWithoutFollowingALink) {
  test::TempDir dir;
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  // "elsewhere" is itself private, so only a refusal to follow links can make the linked cases
  // fail.
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  struct Case {
    const char* name;
    // Runs on the fresh base folder before the walk, to put an obstacle somewhere on the path.
    std::function<void(const fs::path& base)> plant;  // before the walk
    bool isPrivate;
  };
  // Only the base itself may be a link, because the walk starts from the base. A link anywhere
  // below it, in the middle or as the last part, makes the result false.
  const std::vector<Case> cases = {
      {"created fresh", [](const fs::path&) {}, true},
      {"the base itself a link",
       [&](const fs::path& base) {
         // The base is replaced by a link to another folder, which is accepted.
         fs::remove(base);
         fs::create_directory(dir / "linked-base");
         fs::create_directory_symlink(dir / "linked-base", base);
       },
       true},
      {"a link to a private folder in the middle",
       [&](const fs::path& base) { fs::create_directory_symlink(elsewhere, base / "Marrowfinch"); }, false},
      {"a link as the last part",
       [&](const fs::path& base) {
         fs::create_directories(base / "Marrowfinch");
         fs::permissions(base / "Marrowfinch", fs::perms::owner_all, fs::perm_options::replace);
         // The parent is properly private, so only the final link causes the refusal.
         fs::create_directory_symlink(elsewhere, base / "Marrowfinch/transfers");
       },
       false},
      {"a middle folder the group may enter",
       [](const fs::path& base) {
         fs::create_directories(base / "Marrowfinch");
         // Mode 0750 lets the group enter the middle folder, so the chain is not private even if
         // the last folder could be made 0700.
         fs::permissions(base / "Marrowfinch", fs::perms(0750), fs::perm_options::replace);
       },
       false},
      {"a file in the way", [](const fs::path& base) { std::ofstream(base / "Marrowfinch") << "x"; }, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path base = dir / ("base" + std::to_string(i));
    fs::create_directory(base);
    c.plant(base);
    const fs::path folder = base / "Marrowfinch/transfers";
    // makePrivateFolder reports whether the folder ended up private, and isPrivateFolder must
    // agree in every case.
    EXPECT_EQ(files::makePrivateFolder(base, folder), c.isPrivate) << c.name;
    EXPECT_EQ(files::isPrivateFolder(base, folder), c.isPrivate) << c.name;
    if (c.isPrivate) {
      EXPECT_EQ(test::fileMode(folder), 0700u) << c.name;
      EXPECT_EQ(test::fileMode(folder.parent_path()), 0700u) << c.name;
    }
    // "elsewhere" staying empty proves no case created anything through a link.
    EXPECT_EQ(entryCount(elsewhere), 0u) << c.name << ": created through the link";
  }
  // A folder that does not exist makes the check throw rather than return false.
  EXPECT_THROW(files::isPrivateFolder(dir.path(), dir / "missing/folder"), SystemError);
  EXPECT_THROW(files::makePrivateFolder(dir / "base0", dir / "elsewhere"), SystemError) << "not below its base";
}

TEST(FilesFolders, PrivateFoldersAreCheckedFromTheCacheHomeOrTheDataFolder) {
  const fs::path cache = g_get_user_cache_dir();
  const fs::path data = files::dataFolder();
  // Paths under the cache home get the cache home as their base, and paths under the data folder
  // get the data folder. Any other path gets its parent's parent, a trailing slash being ignored.
  // The cache home itself is not under itself, so it gets its own parent.
  EXPECT_EQ(files::privateFolderBase(cache / "Marrowfinch/marrowfinch-media-downloads"), cache);
  EXPECT_EQ(files::privateFolderBase(data / "Updates/job/"), data);
  EXPECT_EQ(files::privateFolderBase("/somewhere/else/folder/"), "/somewhere/else");
  EXPECT_EQ(files::privateFolderBase(cache), cache.parent_path());
}

TEST(FilesFolders, FollowTheXdgVariables) {
  test::TempDir dir;
  {
    // Absolute XDG values are used as they stand, with the application folder appended.
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    EXPECT_EQ(files::dataFolder(), dir / "data" / "Marrowfinch");
    EXPECT_EQ(files::configFolder(), dir / "config" / "Marrowfinch");
  }
  {
    ScopedEnv home("HOME", dir.path().c_str());
    // A relative XDG_DATA_HOME is ignored and the default under HOME is used, just as for the
    // unset XDG_CONFIG_HOME.
    ScopedEnv data("XDG_DATA_HOME", "relative/path");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(files::dataFolder(), dir / ".local/share" / "Marrowfinch");
    EXPECT_EQ(files::configFolder(), dir / ".config" / "Marrowfinch");
  }
  EXPECT_TRUE(files::downloadsFolder().is_absolute());
}

TEST(FilesExecutable, FindsItsBundle) {
  const fs::path exe = files::executablePath();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(exe));
  // The test binary sits in no bundle, so bundleOfExecutable with no argument gives an empty path.
  EXPECT_EQ(exe.filename(), "platform_core_tests");
  EXPECT_EQ(files::bundleOfExecutable(), fs::path());

  // A bundle is found only when the executable lies in MacOS or Helpers, inside Contents, inside a
  // folder ending in ".app". Any other layout, or a bare name, gives an empty path.
  const struct {
    fs::path exe, bundle;
  } cases[] = {
      {"/opt/Marrowfinch.app/Contents/MacOS/Marrowfinch", "/opt/Marrowfinch.app"},
      {"/opt/Marrowfinch.app/Contents/Helpers/MarrowfinchUpdater", "/opt/Marrowfinch.app"},
      {"/opt/Marrowfinch/Contents/MacOS/Marrowfinch", ""},
      {"/opt/Marrowfinch.app/Contents/Resources/Marrowfinch", ""},
      {"/opt/Marrowfinch.app/Other/MacOS/Marrowfinch", ""},
      {"/usr/bin/marrowfinch", ""},
      {"Marrowfinch", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(files::bundleOfExecutable(c.exe), c.bundle) << c.exe;
  // Resources always sits under Contents of the given bundle.
  EXPECT_EQ(files::bundleResources("/opt/M.app"), fs::path("/opt/M.app/Contents/Resources"));
}

}  // namespace
}  // namespace mrf
