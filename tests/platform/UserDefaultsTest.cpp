/*
 * Tests a key-value store bound to one JSON file path. Reads never create the file. Each change
 * rewrites the whole file as compact, key-sorted JSON, with owner-only modes on the file and its
 * folder, and typed getters return nothing for a value of another kind. Unusable files read as
 * empty and stay in place until the next change replaces them. A failed change leaves memory as it
 * was, and separate instances on one file see each other's changes only at construction or after
 * reload.
 */
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/UserDefaults.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

namespace mrf {
namespace {

namespace fs = std::filesystem;

TEST(UserDefaults, StoresValuesInACanonicalPrivateFile) {
  test::TempDir dir;
  const fs::path file = dir / "config" / "Marrowfinch" / "user-defaults.json";
  UserDefaults defaults(file);
  EXPECT_EQ(defaults.value("missing"), std::nullopt);
  EXPECT_FALSE(fs::exists(file)) << "reading creates nothing";

  defaults.set("flag", true);
  defaults.set("count", 45.0);
  defaults.set("name", "小红书/1");
  defaults.set("MarrowfinchWindowState.v1", Json::object({{"mode", "small"}, {"a", 1}}));
  // Keys are sorted by byte value, so the capitalised key comes before the lowercase ones, 45.0 is
  // written as 45, and non-ASCII text is written as is.
  EXPECT_EQ(test::readFile(file),
            R"({"MarrowfinchWindowState.v1":{"a":1,"mode":"small"},"count":45,"flag":true,"name":"小红书/1"})");
  // The file gets 0600 and the folder the store created gets 0700, both checked after the first
  // write.
  EXPECT_EQ(test::fileMode(file), 0600u);
  EXPECT_EQ(test::fileMode(file.parent_path()), 0700u);

  // Kinds never cross over.
  EXPECT_EQ(defaults.boolValue("flag"), true);
  EXPECT_EQ(defaults.numberValue("flag"), std::nullopt);
  EXPECT_EQ(defaults.numberValue("count"), 45.0);
  EXPECT_EQ(defaults.boolValue("count"), std::nullopt);
  EXPECT_EQ(defaults.stringValue("name"), "小红书/1");
  EXPECT_EQ(defaults.stringValue("count"), std::nullopt);

  // A second instance reads what the first one wrote when it is constructed.
  UserDefaults second(file);
  EXPECT_EQ(second.value("MarrowfinchWindowState.v1"), Json::object({{"mode", "small"}, {"a", 1}}));

  defaults.remove("flag");
  // Removing a key that was never set neither throws nor writes.
  defaults.remove("never-set");
  // second still holds what it read at construction, so it needs reload to see the removal.
  second.reload();
  EXPECT_EQ(second.value("flag"), std::nullopt);
  EXPECT_EQ(second.numberValue("count"), 45.0);
}

TEST(UserDefaults, RemovingAnAbsentKeyWritesNothing) {
  test::TempDir dir;
  UserDefaults defaults(dir / "user-defaults.json");
  defaults.remove("x");
  EXPECT_FALSE(fs::exists(dir / "user-defaults.json"));
}

TEST(UserDefaults, UnusableFilesReadAsEmptyAndStayUntilTheNextChange) {
  // The padding alone is maximumFileSize bytes, and the JSON around it adds 8 more, so the file is
  // over the limit.
  const std::string oversized = "{\"a\":\"" + std::string(UserDefaults::maximumFileSize, 'x') + "\"}";
  // The cases are broken JSON, a top-level array, a top-level number, trailing text, an invalid
  // UTF-8 byte, and an oversized file.
  const std::string cases[] = {"{not json", "[1,2]", "3", "{\"a\":1} trailing", "\xff{}", oversized};
  for (const auto& contents : cases) {
    test::TempDir dir;
    const fs::path file = dir.writeFile("user-defaults.json", contents);
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.value("a"), std::nullopt) << contents.substr(0, 20);
    defaults.reload();
    EXPECT_EQ(test::readFile(file), contents) << "the read path leaves the file alone";

    defaults.set("b", 2);
    // Nothing usable was loaded, so the first change replaces the old contents with only the new
    // key.
    EXPECT_EQ(test::readFile(file), R"({"b":2})");
  }
}

TEST(UserDefaults, FailedChangeKeepsTheOldValues) {
  test::TempDir dir;
  UserDefaults defaults(dir / "cfg" / "user-defaults.json");
  defaults.set("k", "old");

  // Replace the folder by a plain file so the next write cannot happen.
  fs::remove_all(dir / "cfg");
  dir.writeFile("cfg", "blocker");
  // The parent path is now a plain file, so the write fails with SystemError and the cached value
  // must stay "old".
  EXPECT_THROW(defaults.set("k", "new"), SystemError);
  EXPECT_EQ(defaults.stringValue("k"), "old");
  EXPECT_THROW(defaults.remove("k"), SystemError);
  EXPECT_EQ(defaults.stringValue("k"), "old");

  fs::remove(dir / "cfg");
  // NaN has no JSON form, so encoding throws JsonError before any folder is made, as the check two
  // lines down confirms.
  EXPECT_THROW(defaults.set("k", std::nan("")), JsonError);
  EXPECT_EQ(defaults.stringValue("k"), "old");
  EXPECT_FALSE(fs::exists(dir / "cfg"));
}

TEST(UserDefaults, ChangeAfterAFailedReadKeepsTheStoredFile) {
  test::TempDir dir;
  const fs::path file = dir / "user-defaults.json";
  // A path that exists but cannot be read as a file: a change must not
  // replace it with a file holding only the new key.
  fs::create_directories(file);
  UserDefaults defaults(file);
  EXPECT_FALSE(defaults.value("k"));
  // The folder could not be read as a file, so the stored state is unknown and changes are refused
  // rather than overwriting the path with only the new key.
  EXPECT_THROW(defaults.set("k", 1), SystemError);
  EXPECT_THROW(defaults.remove("k"), SystemError);
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(UserDefaults, StandardStoreLivesInTheConfigFolder) {
  EXPECT_EQ(UserDefaults::standard().file(), files::configFolder() / "user-defaults.json");
  // standard() hands back the same instance on every call.
  EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::standard());
}

}  // namespace
}  // namespace mrf
