/*
 * Exercises the update installer from end to end: the JSON job and receipt records it writes and
 * reads, the private folders and per-copy locks it relies on, loading a prepared job from the
 * updates root, the swap that installs a new bundle and rolls back on failure, and the network
 * step that downloads a release and builds a job. Most tests build an UpdateScenario, write a job
 * folder under UpdateInstaller::root(), and compare the short label that outcome returns with the
 * expected kind of refusal. Records stay at or below 65,536 bytes, must be regular files and carry
 * mode 0600. Folders must be 0700 and reached without links.
 */
#include "mrf/BuildConfig.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Uuid.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSession.h"
#include "tests/update/BundleFixture.h"
#include "tests/update/ZipWriter.h"
#include "update/InstallIssue.h"
#include "update/UpdateInstaller.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using test::outcome;
// Short alias that the case tables below use to put text in a file.
constexpr auto write = [](const fs::path& file, const std::string& text) { test::writeText(file, text); };
using test::readFile;

// ---- Records ----

TEST(InstallRecords, WrittenCompactWithMode0600AndReadBack) {
  test::TempDir dir;
  // No field contains a space, the non-ASCII archive name included, so any space found in the
  // written file can only come from formatting.
  InstallJob job{"5F0E6C1A-1111-4222-8333-944455556666", "/a/Marrowfinch.app", "2.0.0", "200",
                 "Marrowfinch-2.1.0-公开版-1a2b3c4d.zip", "manifest.json", std::string(64, 'c'), 1700000000.5};
  UpdateInstaller::write(job, dir / "job.json");
  EXPECT_EQ(test::fileMode(dir / "job.json"), 0600u);
  EXPECT_EQ(UpdateInstaller::readJob(dir / "job.json"), job);
  // Compact JSON: the written text has no space anywhere.
  EXPECT_EQ(readFile(dir / "job.json").find(' '), std::string::npos);

  // Receipt with no backup; the next check shows that an absent optional is left out of the file
  // rather than written as null.
  InstallReceipt receipt{receiptstatus::prepared, "2.1.0", std::nullopt, ""};
  UpdateInstaller::write(receipt, dir / "receipt.json");
  EXPECT_EQ(test::fileMode(dir / "receipt.json"), 0600u);
  EXPECT_EQ(readFile(dir / "receipt.json").find("backup"), std::string::npos);
  EXPECT_EQ(UpdateInstaller::readReceipt(dir / "receipt.json"), receipt);
  // Overwriting keeps the mode from the start.
  receipt.backup = "/a/.marrowfinch-update-X/Marrowfinch.app";
  UpdateInstaller::write(receipt, dir / "receipt.json");
  EXPECT_EQ(test::fileMode(dir / "receipt.json"), 0600u);
  EXPECT_EQ(UpdateInstaller::readReceipt(dir / "receipt.json"), receipt);
}

TEST(InstallRecords, HostileFiles) {
  // A valid receipt used as the base for the size and link cases; padding it with trailing spaces
  // keeps it valid JSON while setting its exact byte size.
  const std::string goodReceipt = R"({"status":"installed","version":"2.1.0","message":""})";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string expected;
  };
  // Each case builds one hostile receipt.json and names the label readReceipt must give. 65,536
  // bytes is the largest size accepted and 65,537 is refused, and any path that is not a regular
  // file (a link even to a good receipt, a pipe, a folder) is refused too. Shape errors come
  // through as system errors, and unparsable text as a json error.
  const std::vector<Case> cases = {
      {"backup null reads as absent",
       [](const fs::path& f) { write(f, R"({"status":"failed","version":"2","backup":null,"message":"m"})"); }, "ok"},
      {"unknown keys ignored",
       [](const fs::path& f) { write(f, R"({"status":"failed","version":"2","message":"m","extra":[1]})"); }, "ok"},
      {"65,536 bytes", [&](const fs::path& f) { write(f, goodReceipt + std::string(65536 - goodReceipt.size(), ' ')); },
       "ok"},
      {"65,537 bytes",
       [&](const fs::path& f) { write(f, goodReceipt + std::string(65537 - goodReceipt.size(), ' ')); },
       "transaction"},
      {"symbolic link to a good receipt",
       [&](const fs::path& f) {
         write(f.parent_path() / "real.json", goodReceipt);
         // A relative link target, resolved next to the receipt, so the link itself leads to a
         // valid file.
         fs::create_symlink("real.json", f);
       },
       "transaction"},
      {"named pipe", [](const fs::path& f) { mkfifo(f.c_str(), 0600); }, "transaction"},
      {"folder", [](const fs::path& f) { fs::create_directories(f); }, "transaction"},
      {"missing key", [](const fs::path& f) { write(f, R"({"status":"installed","version":"2.1.0"})"); },
       "system NSCocoaErrorDomain 4865"},
      {"wrong type", [](const fs::path& f) { write(f, R"({"status":1,"version":"2.1.0","message":""})"); },
       "system NSCocoaErrorDomain 4864"},
      {"backup of wrong type",
       [](const fs::path& f) { write(f, R"({"status":"x","version":"2","backup":3,"message":""})"); },
       "system NSCocoaErrorDomain 4864"},
      {"not JSON", [](const fs::path& f) { write(f, "{"); }, "json"},
      {"missing", [](const fs::path&) {}, "system NSCocoaErrorDomain 260"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh temporary folder, so one case's file never leaks into the next.
    test::TempDir dir;
    c.make(dir / "receipt.json");
    EXPECT_EQ(outcome([&] { UpdateInstaller::readReceipt(dir / "receipt.json"); }), c.expected) << c.name;
  }
}

// ---- Folders and locks ----

TEST(InstallFolders, PrivateDirectoryRules) {
  test::TempDir dir;
  // Every missing level is created, and each level must end up 0700, not just the leaf.
  UpdateInstaller::privateDirectory(dir / "a/b/c");
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(test::fileMode(dir / p), 0700u) << p;
  fs::create_directories(dir / "open");
  // An existing folder that others can read is refused rather than tightened.
  fs::permissions(dir / "open", fs::perms(0755));
  EXPECT_EQ(outcome([&] { UpdateInstaller::privateDirectory(dir / "open"); }), "permission");
  // A link to a folder that is itself private is still refused.
  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_EQ(outcome([&] { UpdateInstaller::privateDirectory(dir / "link"); }), "permission");
  write(dir / "file", "");
  // A plain file in the way must not pass; the exact label is left open.
  EXPECT_NE(outcome([&] { UpdateInstaller::privateDirectory(dir / "file"); }), "ok");

  // Below the data folder every part is checked: a link planted on the way
  // to a job is refused although the folder it leads to is private.
  test::TempDir data("mrf-test-", files::dataFolder());
  // The Updates part, inside a temporary folder under the data folder, is made a link to the
  // private dir/a.
  fs::create_directory_symlink(dir / "a", data / "Updates");
  const std::string job = Uuid::random().string();
  EXPECT_EQ(outcome([&] { UpdateInstaller::privateDirectory(data / "Updates" / job); }), "permission");
  EXPECT_FALSE(fs::exists(dir / "a" / job)) << "created through the link";
}

TEST(InstallFolders, RootIsBelowTheDataFolder) {
  const fs::path root = UpdateInstaller::root();
  // weakly_canonical keeps the comparison valid when the user data dir path holds links or dot
  // parts; root is expected to come back already resolved.
  EXPECT_EQ(root, fs::weakly_canonical(fs::path(g_get_user_data_dir()) / "Marrowfinch/Updates"));
}

TEST(InstallLock, SharedHoldersExcludeAnInstall) {
  test::TempDir dir;
  const fs::path a = dir / "A/Marrowfinch.app";
  const fs::path b = dir / "B/Marrowfinch.app";
  // The second argument asks for an exclusive lock; two shared holders on the same copy may exist
  // at once.
  const int first = UpdateInstaller::lock(a, false);
  const int second = UpdateInstaller::lock(a, false);
  // An exclusive lock is refused as running while any shared holder remains; the unlock wrapper
  // releases a lock that wrongly succeeds.
  EXPECT_EQ(outcome([&] { UpdateInstaller::unlock(UpdateInstaller::lock(a, true)); }), "running");
  // Another installed copy has its own lock.
  const int other = UpdateInstaller::lock(b, true);
  UpdateInstaller::unlock(other);
  UpdateInstaller::unlock(first);
  // Still refused, because second is held after first has been released.
  EXPECT_EQ(outcome([&] { UpdateInstaller::unlock(UpdateInstaller::lock(a, true)); }), "running");
  UpdateInstaller::unlock(second);
  // With no shared holders left, the exclusive lock succeeds and in turn blocks any new shared
  // holder.
  const int install = UpdateInstaller::lock(a, true);
  EXPECT_EQ(outcome([&] { UpdateInstaller::unlock(UpdateInstaller::lock(a, false)); }), "running");
  UpdateInstaller::unlock(install);

  const fs::path file = UpdateInstaller::lockFile(UpdateInstaller::root(), a);
  // One lock file for each installed copy, named by the SHA-256 hex of the target path, so A and B
  // above never share a lock.
  EXPECT_EQ(file.filename().string(), crypto::sha256Hex(a.string()) + ".lock");
  EXPECT_EQ(test::fileMode(file), 0600u);
}

TEST(InstallLock, LockFileThatIsALinkIsRefused) {
  test::TempDir dir;
  const fs::path target = dir / "Marrowfinch.app";
  // The lock file sits in the real updates root, not the temporary folder, so the test removes
  // what it plants at the end.
  const fs::path file = UpdateInstaller::lockFile(UpdateInstaller::root(), target);
  UpdateInstaller::privateDirectory(UpdateInstaller::root());
  // A dangling link whose target does not exist, so a created target would show that lock followed
  // the link.
  fs::create_symlink(dir / "elsewhere", file);
  EXPECT_EQ(outcome([&] { UpdateInstaller::lock(target, false); }), "transaction");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  // Removes the planted link so it is not left behind in the shared root.
  fs::remove(file);
}

// ---- Jobs ----

TEST(InstallJobs, LoadJobRules) {
  // The scenario supplies the installed copy, a signed release and its signer; writeJob puts a
  // valid job folder under root, edited first when given a change.
  test::UpdateScenario s;
  const fs::path root = UpdateInstaller::root();
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    std::string expected;
  };
  // withJob turns an edit of the job record into a case maker; change is copied into the returned
  // lambda so it outlives this call, while s is captured by reference.
  auto withJob = [&](std::function<void(InstallJob&)> change) { return [&s, change] { return s.writeJob(change); }; };
  const std::vector<Case> cases = {
      {"good job", withJob({}), "ok"},
      {"upper-case folder name from a trailing slash", [&] { return fs::path(s.writeJob().string() + "/"); }, "ok"},
      {"lower-case UUID name",
       [&] {
         const fs::path job = s.writeJob();
         std::string lower = job.filename().string();
         // Lowers the letters of the UUID folder name; the id inside the job is rewritten to
         // match, so letter case is the only difference.
         for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         const fs::path renamed = root / lower;
         fs::rename(job, renamed);
         InstallJob j = UpdateInstaller::readJob(renamed / "job.json");
         j.id = lower;
         UpdateInstaller::write(j, renamed / "job.json");
         return renamed;
       },
       "ok"},
      {"name not a UUID",
       [&] {
         const fs::path job = s.writeJob([](InstallJob& j) { j.id = "not-a-uuid"; });
         fs::rename(job, root / "not-a-uuid");
         return root / "not-a-uuid";
       },
       "transaction"},
      {"outside the updates folder",
       [&] {
         const fs::path job = s.writeJob();
         // Same folder name, moved into the scenario's own folder outside root.
         const fs::path outside = s.dir / job.filename();
         fs::rename(job, outside);
         return outside;
       },
       "transaction"},
      {"reached through a link",
       [&] {
         const fs::path job = s.writeJob();
         const fs::path real = s.dir / "real";
         fs::rename(job, real);
         // The original path under root now leads through a link to the real folder.
         fs::create_directory_symlink(real, job);
         return job;
       },
       "transaction"},
      {"id of another folder", withJob([](InstallJob& j) { j.id = Uuid::random().string(); }), "transaction"},
      {"archive with a folder part", withJob([](InstallJob& j) { j.archive = "sub/" + j.archive; }), "transaction"},
      {"archive climbing out", withJob([](InstallJob& j) { j.archive = "../x.zip"; }), "transaction"},
      {"archive not a zip", withJob([](InstallJob& j) { j.archive = "Marrowfinch.tar"; }), "transaction"},
      {"other manifest name", withJob([](InstallJob& j) { j.manifest = "other.json"; }), "transaction"},
      {"job.json with a missing key",
       [&] {
         const fs::path job = s.writeJob();
         Json j = json::parse(readFile(job / "job.json"));
         // Drops a required key, so the error comes from decoding the record, not from the job
         // rules.
         j.erase("device");
         write(job / "job.json", j.dump());
         return job;
       },
       "system NSCocoaErrorDomain 4865"},
      {"job.json of 65,537 bytes",
       [&] {
         const fs::path job = s.writeJob();
         std::string text = readFile(job / "job.json");
         // Trailing spaces pad the record to one byte over the 65,536-byte limit.
         write(job / "job.json", text + std::string(65537 - text.size(), ' '));
         return job;
       },
       "transaction"},
      {"job.json a link",
       [&] {
         const fs::path job = s.writeJob();
         fs::rename(job / "job.json", s.dir / "job.json");
         fs::create_symlink(s.dir / "job.json", job / "job.json");
         return job;
       },
       "transaction"},
      {"manifest signed by another key",
       [&] {
         const fs::path job = s.writeJob();
         // A different key pair: the envelope is well formed, but its signature does not match the
         // key passed to loadJob.
         test::ReleaseSigner other;
         write(job / "manifest.json", other.envelope(s.release));
         return job;
       },
       "update invalidManifest"},
      {"manifest missing",
       [&] {
         const fs::path job = s.writeJob();
         fs::remove(job / "manifest.json");
         return job;
       },
       "system NSCocoaErrorDomain 260"},
      {"release no longer newer", withJob([](InstallJob& j) { j.currentVersion = "2.1.0"; }), "stale"},
      {"device the rollout does not admit", withJob([](InstallJob& j) { j.device = "not hex"; }), "stale"},
  };
  // All cases share one scenario, each writing its own job folder. stale covers a release no newer
  // than the recorded current version and a device string that the rollout rules refuse.
  for (const Case& c : cases) {
    const fs::path job = c.make();
    EXPECT_EQ(outcome([&] { UpdateInstaller::loadJob(job, root, s.signer.publicKey()); }), c.expected) << c.name;
  }
  // Under the build's own release key (none in development builds) a test signature never passes.
  const fs::path job = s.writeJob();
  EXPECT_NE(outcome([&] { UpdateInstaller::loadJob(job, root); }), "ok");
}

// Fixture for the swap. Members initialize in declaration order, so the scenario exists before its
// job is written and loaded, and staging, the hidden folder beside the installed bundle, takes the
// loaded job's id.
class Install : public ::testing::Test {
 protected:
  test::UpdateScenario s;
  fs::path jobDirectory = s.writeJob();
  LoadedJob loaded = UpdateInstaller::loadJob(jobDirectory, UpdateInstaller::root(), s.signer.publicKey());
  fs::path staging = s.applications / (".marrowfinch-update-" + loaded.job.id);
  // Sorted names in the applications folder, used to show that install leaves only the bundle and
  // its staging folder there.
  std::vector<std::string> applicationsListing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(s.applications)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Install, SwapsInTheNewVersionAndKeepsThePreviousOneAsBackup) {
  fs::path backup;
  // ASSERT ends the test here if install threw, since every later check needs backup.
  ASSERT_EQ(outcome([&] { backup = UpdateInstaller::install(loaded.job, loaded.release, jobDirectory); }), "ok");
  EXPECT_EQ(backup, staging / "Marrowfinch.app");
  // The new version is checked two ways: from the bundle's files and through
  // test::versionOfRunning.
  EXPECT_EQ(s.versionAt(s.target), "2.1.0");
  EXPECT_EQ(test::versionOfRunning(s.target), "2.1.0");
  EXPECT_EQ(s.versionAt(backup), "2.0.0");
  EXPECT_EQ(test::fileMode(staging), 0700u);
  const InstallReceipt receipt = UpdateInstaller::readReceipt(jobDirectory / "receipt.json");
  // The receipt records installed, the new version and the backup path, with an empty message.
  EXPECT_EQ(receipt, (InstallReceipt{receiptstatus::installed, "2.1.0", backup.string(), ""}));
  EXPECT_EQ(applicationsListing(), (std::vector<std::string>{".marrowfinch-update-" + loaded.job.id, "Marrowfinch.app"}));
  // The same job cannot install twice: the installed build has changed.
  EXPECT_EQ(outcome([&] { UpdateInstaller::install(loaded.job, loaded.release, jobDirectory); }), "stale");
}

TEST_F(Install, FailingAfterSwapRollsBack) {
  std::vector<InstallStep> steps;
  const std::string result = outcome([&] {
    // The fourth argument runs after the swap and throws here; the fifth records each InstallStep
    // reached.
    UpdateInstaller::install(loaded.job, loaded.release, jobDirectory, [] { throw std::runtime_error("after swap"); },
                             [&](InstallStep step) { steps.push_back(step); });
  });
  EXPECT_EQ(result, "transaction");
  // The failure came after the swap, so the rollback had a swapped bundle to undo.
  EXPECT_EQ(steps.back(), InstallStep::swapped);
  EXPECT_EQ(s.versionAt(s.target), "2.0.0");
  // After rollback the previous version is back at the target and the new one sits in staging,
  // where the receipt's backup path points.
  EXPECT_EQ(s.versionAt(staging / "Marrowfinch.app"), "2.1.0");
  // The rolledBack receipt carries the installer's fixed message for a failed install.
  EXPECT_EQ(UpdateInstaller::readReceipt(jobDirectory / "receipt.json"),
            (InstallReceipt{receiptstatus::rolledBack, "2.1.0", (staging / "Marrowfinch.app").string(),
                            "安装未完成，当前版本和恢复备份仍保留。"}));
}

TEST_F(Install, ExistingStagingFolderStopsBeforeExtraction) {
  // An empty staging folder left from before; install must refuse to reuse it.
  fs::create_directories(staging);
  EXPECT_EQ(outcome([&] { UpdateInstaller::install(loaded.job, loaded.release, jobDirectory); }), "transaction");
  // Nothing was extracted into it, no receipt was written and the installed copy is untouched.
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_FALSE(fs::exists(jobDirectory / "receipt.json"));
  EXPECT_EQ(s.versionAt(s.target), "2.0.0");
}

TEST(InstallRefusals, ChangedInstallationArchiveOrHostileBundle) {
  struct Case {
    const char* name;
    std::function<void(test::UpdateScenario&, const fs::path& job, const InstallJob&)> change;
    std::string expected;
    // Whether the refusal comes after the staging folder was created, which then remains in the
    // listing.
    bool stagingMade;
  };
  // Three cases change the installed copy after the job was written (build, web version, seal),
  // one flips a bit of the archive, and one swaps in a bundle sealed by another key; only that
  // last one reaches staging before it is refused.
  const std::vector<Case> cases = {
      {"installed build changed",
       [](test::UpdateScenario& s, const fs::path&, const InstallJob&) {
         write(s.target / "Contents/Info.plist", test::infoPlist({.version = "2.0.0", .build = "201"}));
       },
       "stale", false},
      {"installed version changed",
       [](test::UpdateScenario& s, const fs::path&, const InstallJob&) {
         write(s.target / "Contents/Resources/Web/app-metadata.json", R"({"version":"2.0.5"})");
       },
       "stale", false},
      {"installed seal broken",
       [](test::UpdateScenario& s, const fs::path&, const InstallJob&) {
         write(s.target / "Contents/Resources/Web/extra.html", "");
       },
       "identity", false},
      {"archive altered",
       [](test::UpdateScenario&, const fs::path& job, const InstallJob& j) {
         std::string bytes = readFile(job / j.archive);
         // Flips the lowest bit of the middle byte, so the size stays the same and only the digest
         // check can catch it.
         bytes[bytes.size() / 2] ^= 1;
         write(job / j.archive, bytes);
       },
       "update invalidResponse", false},
      {"archived bundle sealed by another key",
       [](test::UpdateScenario& s, const fs::path& job, const InstallJob& j) {
         test::TempDir other;
         const fs::path app = test::makeBundle(other.path(), s.newRecipe);
         CodeSeal::sealBundle(app, test::otherSealSigner());
         // s.archive is replaced so that the loop below can build a release whose digest matches
         // this archive.
         s.archive = test::zipBundle(app);
         write(job / j.archive, s.archive);
       },
       "identity", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::UpdateScenario s;
    const fs::path job = s.writeJob();
    const InstallJob j = UpdateInstaller::readJob(job / "job.json");
    c.change(s, job, j);
    // The release names the archive's digest; a changed archive keeps the release it was offered with.
    SignedRelease release = s.release;
    // Only the case whose name contains bundle gets a matching release, so its refusal must come
    // from the seal; the altered archive keeps the original release, whose digest no longer
    // matches.
    if (std::string(c.name).find("bundle") != std::string::npos) release = test::releaseFor(s.newRecipe, s.archive);
    EXPECT_EQ(outcome([&] { UpdateInstaller::install(j, release, job); }), c.expected);
    // Cases whose name starts with installed edited the target in place, so its version may no
    // longer read 2.0.0; each of the other cases must leave 2.0.0 there.
    EXPECT_EQ(s.versionAt(s.target) == "2.0.0" || std::string(c.name).rfind("installed", 0) == 0, true);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(s.applications)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"Marrowfinch.app"};
    if (c.stagingMade) expected.insert(expected.begin(), ".marrowfinch-update-" + j.id);
    EXPECT_EQ(names, expected);
    // No refusal writes a receipt.
    EXPECT_FALSE(fs::exists(job / "receipt.json"));
  }
}

// ---- Preparation over the network ----

class Prepare : public ::testing::Test {
 protected:
  test::UpdateScenario s;
  test::LoopbackHttpsServer server;
  test::GRef<SoupSession> session = test::makeTestSession(server);
  // A fresh UUID under the real root; prepare must create this folder itself.
  fs::path jobDirectory = UpdateInstaller::root() / Uuid::random().string();
  std::string archivePath() const {
    const std::string url = s.release.downloadURL;
    return url.substr(url.find('/', std::string("https://").size()));
  }
  // Starts the asynchronous prepare, records progress only when seen is given, and runs the main
  // loop for up to 30 seconds; an empty optional means the completion never came.
  std::optional<UpdateResult<InstallJob>> prepare(const UpdateOffer& offer, std::vector<UpdateProgress>* seen = nullptr) {
    std::optional<UpdateResult<InstallJob>> result;
    UpdateInstaller::prepare(
        session.get(), offer, s.target, s.device, jobDirectory,
        [seen](const UpdateProgress& p) {
          if (seen) seen->push_back(p);
        },
        [&](UpdateResult<InstallJob> r) { result = r; });
    EXPECT_TRUE(test::runUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    return result;
  }
};

TEST_F(Prepare, BuildsAJobThatLoadsAndInstalls) {
  // Serves the archive at the host and path the release names, so the download reaches the
  // loopback server.
  server.serve(build::makerHost, archivePath(), test::HttpResponse::bytes(s.archive, "application/zip"));
  std::vector<UpdateProgress> seen;
  auto result = prepare({s.release, s.envelope}, &seen);
  ASSERT_TRUE(result);
  // get throws the stored error if prepare failed; calling it through outcome first yields the
  // label instead of an uncaught exception.
  ASSERT_EQ(outcome([&] { result->get(); }), "ok");
  const InstallJob& job = result->get();
  EXPECT_EQ(job.id, jobDirectory.filename().string());
  EXPECT_EQ(job.target, s.target.string());
  EXPECT_EQ(job.currentVersion, "2.0.0");
  EXPECT_EQ(job.currentBuild, "200");
  EXPECT_EQ(job.manifest, "manifest.json");
  EXPECT_EQ(job.device, s.device);
  EXPECT_TRUE(fs::exists(jobDirectory / job.archive));
  EXPECT_EQ(readFile(jobDirectory / "manifest.json"), s.envelope);
  // The job folder, the extracted folder and the installer are 0700; the record is 0600.
  EXPECT_EQ(test::fileMode(jobDirectory), 0700u);
  EXPECT_EQ(test::fileMode(jobDirectory / "extracted"), 0700u);
  EXPECT_EQ(test::fileMode(jobDirectory / "installer"), 0700u);
  EXPECT_EQ(test::fileMode(jobDirectory / "job.json"), 0600u);
  EXPECT_TRUE(CodeSeal::verifyFile(jobDirectory / "installer").ok());
  EXPECT_EQ(s.versionAt(jobDirectory / "extracted/Marrowfinch.app"), "2.1.0");
  ASSERT_FALSE(seen.empty());
  // The last progress report is the preparing stage with the full release size done out of the
  // full size.
  EXPECT_EQ(seen.back(), (UpdateProgress{UpdateProgress::Stage::preparing, s.release.size, s.release.size}));

  // The prepared folder must pass the same loadJob rules as any other job and then install the new
  // version.
  LoadedJob loaded = UpdateInstaller::loadJob(jobDirectory, UpdateInstaller::root(), s.signer.publicKey());
  EXPECT_EQ(loaded.job, job);
  EXPECT_EQ(loaded.release, s.release);
  UpdateInstaller::install(loaded.job, loaded.release, jobDirectory);
  EXPECT_EQ(s.versionAt(s.target), "2.1.0");
}

TEST_F(Prepare, RefusalsBeforeTheDownload) {
  server.serve(build::makerHost, archivePath(), test::HttpResponse::bytes(s.archive, "application/zip"));
  SignedRelease sameBuild = s.release;
  // Build 200 equals the installed build, so the release counts as not newer.
  sameBuild.build = "200";
  auto r = prepare({sameBuild, s.signer.envelope(sameBuild)});
  ASSERT_TRUE(r);
  EXPECT_EQ(outcome([&] { r->get(); }), "stale");
  // Refused before any request reaches the server and before the job folder is made.
  EXPECT_EQ(server.requestCount(archivePath()), 0u);
  EXPECT_FALSE(fs::exists(jobDirectory));

  // A job folder that already exists is never reused.
  UpdateInstaller::privateDirectory(jobDirectory);
  r = prepare({s.release, s.envelope});
  ASSERT_TRUE(r);
  EXPECT_EQ(outcome([&] { r->get(); }), "transaction");
  EXPECT_EQ(server.requestCount(archivePath()), 0u);
}

TEST_F(Prepare, BundleThatFailsValidationLeavesNoJobRecord) {
  test::TempDir other;
  const fs::path app = test::makeBundle(other.path(), s.newRecipe);
  // Sealed by a different key, while releaseFor gives it a matching digest, so download and digest
  // pass and only the seal check can refuse it.
  CodeSeal::sealBundle(app, test::otherSealSigner());
  const std::string archive = test::zipBundle(app);
  const SignedRelease release = test::releaseFor(s.newRecipe, archive);
  server.serve(build::makerHost, archivePath(), test::HttpResponse::bytes(archive, "application/zip"));
  auto r = prepare({release, s.signer.envelope(release)});
  ASSERT_TRUE(r);
  EXPECT_EQ(outcome([&] { r->get(); }), "identity");
  // After the failed check, neither the record nor the installer is left in the job folder.
  EXPECT_FALSE(fs::exists(jobDirectory / "job.json"));
  EXPECT_FALSE(fs::exists(jobDirectory / "installer"));
  EXPECT_EQ(s.versionAt(s.target), "2.0.0");
}

}  // namespace
}  // namespace mrf
