// The display-free start-up steps against real files in temporary folders.
#include "app/Startup.h"

#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "store/LocalStore.h"
#include "update/AutomaticUpdater.h"
#include "update/InstallIssue.h"
#include "update/UpdateInstaller.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace mrf {
namespace {

namespace fs = std::filesystem;

// Reads the metadata file from the test resource tree, so the tests use its real version and
// resource list instead of a hand-written copy.
std::string shippedMetadata() {
  return test::readFile(test::resourcePath("Web/app-metadata.json"));
}

// Every file below `root` with its bytes, to see that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  // A missing root gives an empty map, so a folder that never comes into being compares equal
  // before and after.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[entry.path().string()] = entry.is_regular_file() ? test::readFile(entry.path()) : "<dir>";
  return files;
}

TEST(Startup, ResourcesAndMetadata) {
  test::TempDir dir;
  StartupState state;
  // An empty path and a path that does not exist are both rejected with LocalStoreError. An
  // existing folder that has no Web/app-metadata.json gets as far as the read, which fails with
  // the Cocoa no-such-file code.
  EXPECT_THROW(Startup::loadResources(state, {}), LocalStoreError);
  EXPECT_THROW(Startup::loadResources(state, dir / "missing"), LocalStoreError);
  try {
    Startup::loadResources(state, dir.path());
    ADD_FAILURE() << "no metadata read";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.error.domain, "NSCocoaErrorDomain");
    EXPECT_EQ(e.error.code, cocoaerror::fileReadNoSuchFile);
  }
  // Truncated JSON and a bare JSON string both raise JsonError.
  dir.writeFile("Web/app-metadata.json", "{\"version\": ");
  EXPECT_THROW(Startup::loadResources(state, dir.path()), JsonError);
  dir.writeFile("Web/app-metadata.json", "\"text\"");
  EXPECT_THROW(Startup::loadResources(state, dir.path()), JsonError);

  // An array parses but is not an object: loadResources accepts it, stores an empty object as the
  // metadata and still sets Web as the root.
  dir.writeFile("Web/app-metadata.json", "[1,2]");
  Startup::loadResources(state, dir.path());
  EXPECT_EQ(state.metadata, Json::object());
  EXPECT_EQ(state.root, dir / "Web");

  // With the shipped file, the version and a non-empty resource list come through.
  dir.writeFile("Web/app-metadata.json", shippedMetadata());
  Startup::loadResources(state, dir.path());
  EXPECT_EQ(state.metadata["version"], "1.0.0");
  EXPECT_FALSE(state.resourcePaths.empty());
}

TEST(Startup, ResourcePathsOnlyFromAListOfTexts) {
  // Paths come back only when every element of the array is a string. A single non-string element
  // (here 1), a lone string or a missing key each give an empty list, never a partial one.
  EXPECT_EQ(Startup::resourcePaths(Json{{"resourcePaths", {"a", "b"}}}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Startup::resourcePaths(Json{{"resourcePaths", {"a", 1}}}).empty());
  EXPECT_TRUE(Startup::resourcePaths(Json{{"resourcePaths", "a"}}).empty());
  EXPECT_TRUE(Startup::resourcePaths(Json::object()).empty());
}

TEST(Startup, NonObjectMetadataEndsInTheAlertWithTheDataFolderUntouched) {
  test::TempDir dir;
  const fs::path data = dir / "data" / "Marrowfinch";
  // An existing account registry and settings file stand for data that a failed start must not
  // reset.
  dir.writeFile("data/Marrowfinch/account-profiles.json",
                "{\"profiles\":[{\"id\":\"00000000-0000-0000-0000-000000000000\",\"name\":\"原有账号\"}],"
                "\"activeID\":\"00000000-0000-0000-0000-000000000000\"}");
  dir.writeFile("data/Marrowfinch/settings.json", "{\"enabled\":false}");
  // This metadata loads as an empty object, which openAccount then rejects.
  dir.writeFile("res/Web/app-metadata.json", "[1,2]");
  const auto before = snapshot(dir / "data");

  StartupState state;
  Startup::loadResources(state, dir / "res");
  std::exception_ptr failure;
  try {
    Startup::openAccount(state, data);
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  // The alert puts a fixed lead sentence first, then the error's own description on a second line;
  // here that description carries LocalStoreError and code 0.
  EXPECT_EQ(Startup::alertText(failure),
            "应用资源或本地设置无法读取。已有数据不会被重置。\n未能完成操作。（“Marrowfinch.LocalStoreError”错误0。）");
  // Comparing every file and folder under data byte for byte shows that the failure wrote, created
  // and removed nothing.
  EXPECT_EQ(snapshot(dir / "data"), before);
}

TEST(Startup, AccountOpensWithoutCreatingTheDataFolder) {
  test::TempDir dir;
  dir.writeFile("res/Web/app-metadata.json", shippedMetadata());
  StartupState state;
  Startup::loadResources(state, dir / "res");
  const fs::path data = dir / "share" / "Marrowfinch";
  // No data folder exists here. openAccount creates the parent share folder but not the account
  // folder itself, and the store only points at settings.json inside it.
  Startup::openAccount(state, data);
  EXPECT_TRUE(fs::is_directory(dir / "share"));
  EXPECT_FALSE(fs::exists(data));
  ASSERT_TRUE(state.store);
  EXPECT_EQ(state.store->file(), data / "settings.json");
  EXPECT_EQ(state.currentAccount.name, "原有账号");
}

TEST(Startup, BrokenRegistryReachesTheAlertWithItsOwnText) {
  test::TempDir dir;
  dir.writeFile("res/Web/app-metadata.json", shippedMetadata());
  // A registry with an empty profile list and an activeID that names no profile is broken.
  dir.writeFile("data/Marrowfinch/account-profiles.json", "{\"profiles\":[],\"activeID\":\"x\"}");
  StartupState state;
  Startup::loadResources(state, dir / "res");
  std::exception_ptr failure;
  try {
    Startup::openAccount(state, dir / "data" / "Marrowfinch");
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  const std::string text = Startup::alertText(failure);
  // rfind(prefix, 0) == 0 is a starts-with check because it searches only at position 0. Only the
  // lead line is fixed; the rest is the error's own description.
  EXPECT_EQ(text.rfind("应用资源或本地设置无法读取。已有数据不会被重置。\n", 0), 0u) << text;
}

TEST(Startup, WindowStateDecodesOrFallsBackAndTakesItsInitialMode) {
  struct Case {
    std::string stored;
    WindowMode mode;
  };
  // With nothing stored the mode is standard. "mode" decides on its own, a "startup" entry
  // overrides it for the initial mode, and an unknown name such as "tiny" falls back to standard.
  for (const Case& c : std::vector<Case>{
           {"", WindowMode::standard},
           {R"({"mode":"small"})", WindowMode::small},
           {R"({"mode":"small","startup":"standard"})", WindowMode::standard},
           {R"({"mode":"standard","startup":"small"})", WindowMode::small},
           {R"({"mode":"tiny"})", WindowMode::standard},
       }) {
    // Each case gets a fresh folder, so a value set in one case cannot reach the next.
    test::TempDir dir;
    UserDefaults defaults(dir / "user-defaults.json");
    // An empty case string leaves the key unset.
    if (!c.stored.empty()) defaults.set(WindowState::defaultsKey, json::parse(c.stored));
    EXPECT_EQ(Startup::windowState(defaults).mode, c.mode) << c.stored;
  }
}

// Step 3 against the real install lock: another process that holds it
// exclusively (an install under way) for longer than 5 s ends start-up in
// the alert with the running-install message alone.
TEST(Startup, AnInstallHoldingTheLockPastFiveSecondsEndsInTheAlert) {
  test::TempDir dir;
  const fs::path bundle = dir / "Marrowfinch.app";
  fs::create_directories(bundle / "Contents");
  const Json metadata = json::parse(shippedMetadata());
  UserDefaults defaults(dir / "user-defaults.json");

  // The child keeps the exclusive lock taken here; the parent's copy closes
  // without unlocking, so only the child holds it.
  const int held = UpdateInstaller::lock(fs::canonical(bundle), true);
  // The child inherits the locked descriptor and sleeps 30 s, which outlasts the five-second wait.
  // _exit skips the test framework's exit handlers in the child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sleep(30);
    _exit(0);
  }
  close(held);

  const auto started = std::chrono::steady_clock::now();
  std::exception_ptr failure;
  try {
    // This call is expected to wait for the lock and then throw.
    Startup::automaticUpdater(bundle, metadata, defaults, systemUpdaterServices());
  } catch (...) {
    failure = std::current_exception();
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  // The child is killed and reaped before any assertion, so a failing check leaves no process
  // holding the lock and no zombie.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  ASSERT_TRUE(failure);
  // The lower bound sits 100 ms under five seconds; no upper bound is checked.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  try {
    // Rethrowing is how the exception's type and fields are inspected. An exception of another
    // type does not match the catch and escapes, which fails the test.
    std::rethrow_exception(failure);
  } catch (const InstallIssueError& e) {
    EXPECT_EQ(e.issue, InstallIssue::running);
  }
  // The alert is exactly the issue's message, with no lead sentence.
  EXPECT_EQ(Startup::alertText(failure), message(InstallIssue::running));

  // Once the install has let go, the next start goes on and holds the lock
  // shared while the application runs.
  auto updater = Startup::automaticUpdater(bundle, metadata, defaults, systemUpdaterServices());
  EXPECT_TRUE(updater->holdsLock());
  EXPECT_EQ(updater->status(), "自动更新已启用");
  // The target is the canonical bundle path, the same path the lock was taken on.
  EXPECT_EQ(updater->target(), fs::canonical(bundle));
}

}  // namespace
}  // namespace mrf
