// The whole self-update as a user meets it: the installed application finds a
// sealed newer bundle in the maker's feed, prepares it while it runs, its
// helper swaps it in after the quit, and the next start reports the update.
// The feed and the archive come from the fixture server at the maker's real
// host, signed with the build's feed key and sealed with its seal key.
#include "tests/app/PrivateNetworkSuite.h"
#include "tests/update/BundleFixture.h"

#include "platform/CodeSeal.h"
#include "platform/Json.h"
#include "update/SignedRelease.h"
#include "update/SupportTools.h"
#include "update/UpdateArchive.h"
#include "update/UpdateInstaller.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

namespace mrf::apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using SelfUpdate = PrivateNetworkTest;

const std::string statusLine = "Marrowfinch update status: ";

// The next version: the last part of `version` one higher.
std::string nextVersion(const std::string& version) {
  auto parts = SupportTools::versionParts(version);
  if (!parts) return "";
  parts->back() += 1;
  std::string out;
  for (std::uint64_t part : *parts) out += (out.empty() ? "" : ".") + std::to_string(part);
  return out;
}

// Writes `value` as the text of `key` in an XML property list.
std::string withPlistText(const std::string& plist, const std::string& key, const std::string& value) {
  const std::regex entry("<key>" + key + "</key>\\s*<string>([^<]*)</string>");
  std::smatch found;
  if (!std::regex_search(plist, found, entry)) return plist;
  const auto at = static_cast<std::size_t>(found.position(1));
  return plist.substr(0, at) + value + plist.substr(at + static_cast<std::size_t>(found.length(1)));
}

// The copy of the built bundle at `bundle`, stamped as `recipe` and sealed
// with the build's key, as the maker's packaging would leave it.
void stampAndSeal(const fs::path& bundle, const test::BundleRecipe& recipe) {
  const fs::path plist = bundle / "Contents/Info.plist";
  std::string text = contents(plist);
  text = withPlistText(text, "CFBundleShortVersionString", recipe.version);
  text = withPlistText(text, "CFBundleVersion", recipe.build);
  test::writeText(plist, text);
  const fs::path metadataFile = bundle / UpdateInstaller::metadataPath;
  Json metadata = json::parse(contents(metadataFile));
  metadata["version"] = recipe.version;
  metadata["build"] = recipe.build;
  test::writeText(metadataFile, metadata.dump(2) + "\n");
  CodeSeal::sealBundle(bundle, test::buildSealSigner());
}

// The last status line the updater logged, "" before the first.
std::string lastStatus(const fs::path& log) { return lastLogged(log, statusLine); }

bool logged(const fs::path& log, const std::string& status) {
  return contents(log).find(statusLine + status + "\n") != std::string::npos;
}

TEST_F(SelfUpdate, QuitInstallsTheSealedNewerReleaseAndTheNextStartReportsIt) {
  if (std::string(MRF_TEST_UPDATE_KEY_FILE).empty()) GTEST_SKIP() << "the build pins the maker's feed key";
  ASSERT_TRUE(fs::exists(bundle() / "Contents/Helpers/MarrowfinchUpdater")) << bundle();
  // An instrumented build's executable can exceed what an update archive may
  // hold per entry; the release would be refused, rightly.
  if (fs::file_size(bundle() / "Contents/MacOS/Marrowfinch") > archivelimits::maximumEntrySize)
    GTEST_SKIP() << "the executable is larger than an archive entry may be";
  AppProcess app("first.log");

  // The installed application: the bundle as built, sealed, in an Applications folder.
  const fs::path applications = app.user().path("Applications");
  const fs::path installed = applications / "Marrowfinch.app";
  fs::create_directories(applications);
  fs::copy(bundle(), installed, fs::copy_options::recursive);
  CodeSeal::sealBundle(installed, test::buildSealSigner());
  ASSERT_TRUE(CodeSeal::verifyBundle(installed).ok()) << caseName(CodeSeal::verifyBundle(installed).problem);
  const std::string current = *json::stringAt(UpdateInstaller::metadata(installed), "version");
  const std::string currentBuild = *json::stringAt(UpdateInstaller::propertyList(installed / "Contents/Info.plist"),
                                                   "CFBundleVersion");

  // The newer release: a second copy one version and one build higher, its
  // archive and the signed feed that offers it to every installation.
  test::BundleRecipe newer{.version = nextVersion(current), .build = std::to_string(std::stoull(currentBuild) + 1)};
  const fs::path staged = app.user().path("release/Marrowfinch.app");
  fs::create_directories(staged.parent_path());
  fs::copy(bundle(), staged, fs::copy_options::recursive);
  stampAndSeal(staged, newer);
  const std::string archive = test::zipBundle(staged);
  const SignedRelease release = test::releaseFor(newer, archive);
  const test::ReleaseSigner signer{fs::path(MRF_TEST_UPDATE_KEY_FILE)};
  const std::string feedPath = SignedRelease::publicFeed().substr(SignedRelease::origin().size());
  const std::string archivePath = release.expectedDownloadURL().substr(SignedRelease::origin().size());
  server().serve("marrowfinch.example", feedPath, test::HttpResponse::json(signer.envelope(release)));
  server().serve("marrowfinch.example", archivePath, test::HttpResponse::bytes(archive, "application/zip"));

  // First run: the check 5 s after the start prepares the job in the background.
  const fs::path executable = installed / "Contents/MacOS/Marrowfinch";
  ASSERT_TRUE(app.showHome(executable)) << app.log();
  const bool ready = waitFor(
      [&] {
        return logged(app.logFile(), "退出Marrowfinch后安装。") ||
               app.log().find("Marrowfinch update failure:") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(ready && logged(app.logFile(), "退出Marrowfinch后安装。")) << app.log();
  EXPECT_EQ(server().requestCount(feedPath), 1u);
  EXPECT_EQ(server().requestCount(archivePath), 1u);
  const Json defaults = json::parse(contents(app.user().path("config/Marrowfinch/user-defaults.json")));
  const std::string jobName = json::stringAt(defaults, "MarrowfinchAutomaticUpdate.pending.v1").value_or("");
  const fs::path job = app.user().path("data/Marrowfinch/Updates") / jobName;
  ASSERT_FALSE(jobName.empty()) << defaults.dump();
  for (const char* file : {"job.json", "manifest.json", "installer", "extracted/Marrowfinch.app"}) {
    EXPECT_TRUE(fs::exists(job / file)) << file;
  }
  EXPECT_FALSE(fs::exists(job / "receipt.json"));
  const InstallJob record = UpdateInstaller::readJob(job / "job.json");
  EXPECT_EQ(record.target, installed.string());
  EXPECT_EQ(record.currentVersion + " " + record.currentBuild, current + " " + currentBuild);
  // "Marrowfinch-<version>-公开版-<8 characters of a UUID>.zip", the archive as served.
  const std::string archiveName = "Marrowfinch-" + newer.version + "-公开版-";
  EXPECT_EQ(record.archive.substr(0, archiveName.size()), archiveName);
  EXPECT_EQ(record.archive.size(), archiveName.size() + std::string("01234567.zip").size()) << record.archive;
  EXPECT_TRUE(test::readFile(job / record.archive) == archive);

  // Quit as a user does; the job's own helper waits for the end, asks the
  // feed again and swaps the bundle.
  run({"/usr/bin/xdotool", "windowactivate", "--sync", app.window()});
  keys({"ctrl+q"});
  EXPECT_EQ(app.waitExit(30s), 0) << app.log();
  const fs::path receiptFile = job / "receipt.json";
  const bool installedReceipt = waitFor(
      [&] {
        try {
          return UpdateInstaller::readReceipt(receiptFile).status != receiptstatus::prepared;
        } catch (...) {
          return false;
        }
      },
      60s);
  ASSERT_TRUE(installedReceipt) << contents(receiptFile) << app.log();
  const InstallReceipt receipt = UpdateInstaller::readReceipt(receiptFile);
  const fs::path backup = applications / (std::string(UpdateInstaller::stagingPrefix) + jobName) / "Marrowfinch.app";
  EXPECT_EQ(receipt.toJson(), (InstallReceipt{receiptstatus::installed, newer.version, backup.string(), ""}.toJson()));
  EXPECT_EQ(server().requestCount(feedPath), 2u);
  EXPECT_NO_THROW(UpdateInstaller::validateApplication(installed, release));
  EXPECT_EQ(json::stringAt(UpdateInstaller::metadata(backup), "version"), current);

  // Second run from the same place: the new version reports the update, and
  // the throttled first check leaves that line as it is.
  AppProcess second(app, "second.log");
  ASSERT_TRUE(second.showHome(executable)) << second.log();
  const fs::path& secondLog = second.logFile();
  const std::string done = "已自动更新至 " + newer.version;
  EXPECT_TRUE(waitFor([&] { return logged(secondLog, done); }, 10s)) << contents(secondLog);
  pause(1s);
  // F10 opens the menu bar on "Marrowfinch"; "检查更新…" is the third item from its end.
  menuKeys({"F10", "Up", "Up", "Up", "Return"});
  EXPECT_TRUE(waitFor([&] { return windowsNamed("软件更新").size() == 1; }, 10s)) << contents(secondLog);
  pause(6s);  // past the first check
  EXPECT_EQ(lastStatus(secondLog), done);
  EXPECT_GT(screenshot(buildDir() / "screenshots" / "app-self-update-done.png"), 5.0);
  EXPECT_EQ(server().requestCount(feedPath), 2u);
  const Json after = json::parse(contents(app.user().path("config/Marrowfinch/user-defaults.json")));
  EXPECT_EQ(json::stringAt(after, "MarrowfinchAutomaticUpdate.pending.v1"), "");

  keys({"ctrl+q"});
  EXPECT_EQ(second.waitExit(30s), 0) << second.log();
  EXPECT_EQ(UpdateInstaller::readReceipt(receiptFile).toJson(), receipt.toJson());
  for (const fs::path& file : {app.logFile(), secondLog}) {
    EXPECT_EQ(contents(file).find("CRITICAL"), std::string::npos) << contents(file);
  }
}

}  // namespace
}  // namespace mrf::apptest
