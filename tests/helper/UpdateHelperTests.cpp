/*
 * Runs the update helper programs as child processes against a loopback HTTPS feed and a scenario
 * whose installed bundle is 2.0.0 while the job offers 2.1.0. MRF_TEST_UPDATER is configured
 * through its environment, and MRF_TEST_SHIPPED_UPDATER runs unchanged. Child processes are
 * watched from the GLib main loop, so the feed server keeps answering while a test waits. Each
 * test then checks the exit code, the receipt in the job folder, which version sits at the target,
 * and how often the feed was asked for.
 */
#include "helper/UpdateHelper.h"
#include "mrf/BuildConfig.h"
#include "platform/CodeSeal.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"
#include "tests/update/BundleFixture.h"
#include "update/InstallIssue.h"
#include "update/UpdateInstaller.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The feed path served on build::makerHost, and the path whose request count tests check.
const std::string feedPath = "/apps/marrowfinch/updates/public.json";
// The exact message receipts carry when an install is blocked by a running instance or a held
// lock.
const char* runningMessage = "另一个应用实例仍在运行，稍后退出时再安装。";

// `code` is -1 unless the process exited normally, and `signal` is 0 unless a signal ended it.
struct Ended {
  bool exited = false;
  int code = -1;
  int signal = 0;
};

// A child process, watched from the main loop so the loopback feed keeps
// answering while it runs.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar** envp = g_get_environ();
    for (const auto& e : extraEnvironment) {
      const auto eq = e.find('=');
      // Each extra entry is split at its first '=' and overrides any inherited variable of the
      // same name.
      envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
    }
    GError* error = nullptr;
    // DO_NOT_REAP leaves the exit status to the child watch. Output is discarded. If spawning
    // fails, pid_ stays -1 and no watch is added, so `wait` later times out.
    const gboolean ok = g_spawn_async(nullptr, args.data(), envp,
                                      GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                  G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, &pid_, &error);
    g_strfreev(envp);
    if (!ok) {
      ADD_FAILURE() << "spawn failed: " << error->message;
      g_error_free(error);
      return;
    }
    // The watch keeps a raw pointer to the heap-allocated State, whose address does not change
    // while the Child lives.
    g_child_watch_add(pid_, &Child::onEnded, state_.get());
  }
  ~Child() {
    if (pid_ > 0 && !state_->ended) {
      kill(pid_, SIGKILL);
      // Kills a child still running and waits up to 5 seconds for the watch to fire, so it does
      // not run after `state_` is freed.
      test::runUntil([&] { return state_->ended; }, 5s);
    }
  }
  pid_t pid() const { return pid_; }
  bool ended() const { return state_->ended; }
  Ended wait(std::chrono::milliseconds timeout = 60s) {
    // Runs the main loop until the watch fires. After a timeout, the default Ended (not exited,
    // code -1) is returned.
    EXPECT_TRUE(test::runUntil([&] { return state_->ended; }, timeout)) << "child did not end";
    return state_->result;
  }
  // Waits until the process stopped itself (SIGSTOP).
  bool waitStopped(std::chrono::milliseconds timeout = 30s) {
    return test::runUntil(
        [&] {
          std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
          std::string line;
          std::getline(stat, line);
          // The state letter follows ") " after the command name. rfind is used because the name
          // itself may contain ')'. 'T' means stopped.
          const auto close = line.rfind(')');
          return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
        },
        timeout);
  }

 private:
  struct State {
    bool ended = false;
    Ended result;
  };
  static void onEnded(GPid, gint status, gpointer data) {
    // Decodes the wait status into Ended once the child ends.
    auto* state = static_cast<State*>(data);
    state->ended = true;
    state->result.exited = WIFEXITED(status);
    state->result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    state->result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  GPid pid_ = -1;
  std::unique_ptr<State> state_ = std::make_unique<State>();
};

// A process identifier that belongs to no process any more.
pid_t goneProcess() {
  // The child is reaped before its number is returned, so the number no longer names this process.
  Child c({"/bin/true"});
  c.wait();
  return c.pid();
}

class Helper : public ::testing::Test {
 protected:
  test::UpdateScenario s;
  test::LoopbackHttpsServer server;
  test::TempDir caFolder;
  fs::path caFile = caFolder / "ca.pem";
  // Written when the fixture is built, so every test starts with one job ready in the updates
  // folder.
  fs::path job = s.writeJob();

  void SetUp() override {
    // The helper trusts the loopback server only through this CA file, passed as MRF_TEST_CA_FILE.
    std::ofstream(caFile) << server.certificate().caCertificatePem();
    server.serve(build::makerHost, feedPath, test::HttpResponse::json(s.envelope));
  }
  std::vector<std::string> environment(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> e = {"MRF_TEST_FEED_KEY=" + s.signer.publicKey(),
                                  "MRF_TEST_FEED_PORT=" + std::to_string(server.port()),
                                  "MRF_TEST_CA_FILE=" + caFile.string()};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  Ended runHelper(const fs::path& jobDirectory, const std::string& pid, const std::vector<std::string>& more = {}) {
    // The helper takes `--job <folder> <pid>`, where pid names the application it waits for.
    Child helper({MRF_TEST_UPDATER, "--job", jobDirectory.string(), pid}, environment(more));
    return helper.wait(90s);
  }
  std::optional<InstallReceipt> receipt(const fs::path& jobDirectory) const {
    try {
      // Gives nullopt when reading throws, as for a job that wrote no receipt.
      return UpdateInstaller::readReceipt(jobDirectory / "receipt.json");
    } catch (...) {
      return std::nullopt;
    }
  }
  fs::path staged() const {
    // The hidden staging folder, named after the job folder, where the previous version is kept
    // once the install is done.
    return s.applications / (".marrowfinch-update-" + job.filename().string()) / "Marrowfinch.app";
  }
  std::string applicationPath() const { return (s.target / "Contents/MacOS/Marrowfinch").string(); }
};

TEST_F(Helper, ArgumentsInEveryWrongShapeEndWithoutAReceipt) {
  const std::string dir = job.string();
  const std::string gone = std::to_string(goneProcess());
  // Each shape must end with exit code 1 and no receipt: missing or extra arguments, wrong order
  // or flag, and process numbers that are empty, 1, 0, negative, padded, with trailing letters, a
  // bare sign, or too large for a 32-bit int.
  const std::vector<std::vector<std::string>> shapes = {
      {},
      {"--job"},
      {"--job", dir},
      {"--job", dir, gone, "extra"},
      {dir, "--job", gone},
      {"--jobs", dir, gone},
      {"--job", dir, ""},
      {"--job", dir, "1"},
      {"--job", dir, "0"},
      {"--job", dir, "-7"},
      {"--job", dir, "12a"},
      {"--job", dir, " 12"},
      {"--job", dir, "+"},
      {"--job", dir, "2147483648"},
      {"--job", dir, "99999999999999999999"},
  };
  for (const auto& shape : shapes) {
    std::vector<std::string> argv = {MRF_TEST_SHIPPED_UPDATER};
    argv.insert(argv.end(), shape.begin(), shape.end());
    std::string shown;
    for (const auto& a : shape) shown += "[" + a + "] ";
    Child helper(argv);
    const Ended e = helper.wait();
    EXPECT_TRUE(e.exited && e.code == 1) << shown;
    EXPECT_FALSE(fs::exists(job / "receipt.json")) << shown;
  }
  // Its own process identifier: the shell's, which exec hands to the helper.
  Child self({"/bin/sh", "-c", std::string("exec '") + MRF_TEST_SHIPPED_UPDATER + "' --job '" + dir + "' $$"});
  EXPECT_EQ(self.wait().code, 1);
  EXPECT_FALSE(fs::exists(job / "receipt.json"));
  EXPECT_EQ(s.versionAt(s.target), "2.0.0");
}

TEST_F(Helper, ShippedHelperRefusesAJobNotSignedWithTheBuildsReleaseKey) {
  // Same job, same feed: only the release key differs.
  Child helper({MRF_TEST_SHIPPED_UPDATER, "--job", job.string(), std::to_string(goneProcess())});
  EXPECT_EQ(helper.wait().code, 1);
  EXPECT_FALSE(fs::exists(job / "receipt.json"));
  EXPECT_EQ(s.versionAt(s.target), "2.0.0");
}

TEST_F(Helper, JobOutsideTheUpdatesFolderEndsWithoutAReceipt) {
  const fs::path outside = s.dir / job.filename();
  fs::rename(job, outside);
  EXPECT_EQ(runHelper(outside, std::to_string(goneProcess())).code, 1);
  EXPECT_FALSE(fs::exists(outside / "receipt.json"));
  EXPECT_EQ(s.versionAt(s.target), "2.0.0");
}

TEST_F(Helper, InstallsAndKeepsThePreviousVersion) {
  // A process number with a leading '+' is accepted here, while a bare "+" is refused above.
  const Ended e = runHelper(job, "+" + std::to_string(goneProcess()));
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(s.versionAt(s.target), "2.1.0");
  EXPECT_EQ(test::versionOfRunning(s.target), "2.1.0");
  EXPECT_EQ(s.versionAt(staged()), "2.0.0");
  EXPECT_EQ(receipt(job), (InstallReceipt{receiptstatus::installed, "2.1.0", staged().string(), ""}));
  // The feed is fetched exactly once per install.
  EXPECT_EQ(server.requestCount(feedPath), 1u);
}

TEST_F(Helper, ApplicationEndingAfterTenSecondsLetsTheInstallGoOn) {
  Child application({applicationPath(), "--run-for", "10"});
  const auto started = std::chrono::steady_clock::now();
  const Ended e = runHelper(job, std::to_string(application.pid()));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(application.ended());
  // The helper waits for the application to end on its own after 10 seconds, and it must finish
  // within 10 more.
  EXPECT_GE(elapsed, 10s);
  EXPECT_LT(elapsed, 20s);
  EXPECT_EQ(s.versionAt(s.target), "2.1.0");
}

TEST_F(Helper, ProcessThatIsNoApplicationIsWaitedForWithoutTheIdentityCheck) {
  // The application's identifier, reused by another program after it quit.
  Child other({"/bin/sleep", "2"});
  const fs::path exe = "/proc/" + std::to_string(other.pid()) + "/exe";
  // Waits until exec has replaced the child's image, so /proc shows sleep as the executable.
  ASSERT_TRUE(test::runUntil([&] { std::error_code ec; return fs::read_symlink(exe, ec).filename() == "sleep"; }, 5s));
  EXPECT_FALSE(UpdateHelper::runningApplication(other.pid()).has_value());
  const Ended e = runHelper(job, std::to_string(other.pid()));
  // The helper must have waited for the 2-second sleep to end even though it is not the
  // application.
  EXPECT_FALSE(UpdateHelper::processAlive(other.pid())) << "the helper did not wait for it";
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(s.versionAt(s.target), "2.1.0");
  EXPECT_EQ(receipt(job)->status, receiptstatus::installed);
}

TEST_F(Helper, ApplicationThatNeverEndsGivesTheRunningReceipt) {
  Child application({applicationPath(), "--forever"});
  ASSERT_TRUE(test::runUntil([&] { return UpdateHelper::runningApplication(application.pid()).has_value(); }, 5s));
  // The wait is cut to 1.5 seconds. The application outlives it, the receipt reports it as
  // running, and the feed is never asked for.
  const Ended e = runHelper(job, std::to_string(application.pid()), {"MRF_TEST_WAIT_SECONDS=1.5"});
  EXPECT_EQ(e.code, 1);
  EXPECT_FALSE(application.ended());
  EXPECT_EQ(receipt(job), (InstallReceipt{receiptstatus::failed, "2.1.0", std::nullopt, runningMessage}));
  EXPECT_EQ(s.versionAt(s.target), "2.0.0");
  EXPECT_EQ(server.requestCount(feedPath), 0u);
}

TEST_F(Helper, CallerOfAnotherBundleIsRefused) {
  fs::create_directories(s.dir / "Elsewhere");
  // A sealed bundle built from the old recipe but living elsewhere, so its running copy fails the
  // identity check.
  const fs::path other = test::makeSealedBundle(s.dir / "Elsewhere", s.oldRecipe);
  Child application({(other / "Contents/MacOS/Marrowfinch").string(), "--forever"});
  ASSERT_TRUE(test::runUntil([&] { return UpdateHelper::runningApplication(application.pid()).has_value(); }, 5s));
  EXPECT_EQ(runHelper(job, std::to_string(application.pid())).code, 1);
  EXPECT_EQ(receipt(job)->message, message(InstallIssue::identity));
  EXPECT_EQ(s.versionAt(s.target), "2.0.0");
}

TEST_F(Helper, AnotherCopyOfTheTargetStillRunningIsRefused) {
  Child copy({applicationPath(), "--forever"});
  ASSERT_TRUE(test::runUntil([&] { return UpdateHelper::runningApplication(copy.pid()).has_value(); }, 5s));
  // The given process is gone, but another copy of the target is still running, so the install is
  // refused.
  EXPECT_EQ(runHelper(job, std::to_string(goneProcess())).code, 1);
  EXPECT_EQ(receipt(job)->message, runningMessage);
  EXPECT_EQ(s.versionAt(s.target), "2.0.0");
}

TEST_F(Helper, RunningApplicationHoldingTheSharedLockBlocksTheInstall) {
  // The test process takes the shared lock on the target itself, standing where a running
  // application would be.
  const int shared = UpdateInstaller::lock(s.target, false);
  EXPECT_EQ(runHelper(job, std::to_string(goneProcess())).code, 1);
  UpdateInstaller::unlock(shared);
  EXPECT_EQ(receipt(job), (InstallReceipt{receiptstatus::failed, "2.1.0", std::nullopt, runningMessage}));
}

TEST_F(Helper, SecondHelperWhileOneHoldsTheLock) {
  Child first({MRF_TEST_UPDATER, "--job", job.string(), std::to_string(goneProcess())},
              environment({"MRF_TEST_STOP_AT=stagingCreated"}));
  ASSERT_TRUE(first.waitStopped());
  const fs::path secondJob = s.writeJob();
  EXPECT_EQ(runHelper(secondJob, std::to_string(goneProcess())).code, 1);
  EXPECT_EQ(receipt(secondJob), (InstallReceipt{receiptstatus::failed, "2.1.0", std::nullopt, runningMessage}));
  kill(first.pid(), SIGCONT);
  EXPECT_EQ(first.wait().code, 0);
  EXPECT_EQ(s.versionAt(s.target), "2.1.0");
  // The refused second job never created its own staging folder.
  EXPECT_FALSE(fs::exists(s.applications / (".marrowfinch-update-" + secondJob.filename().string())));
}

TEST_F(Helper, FeedFailuresAndReceiptsLeftBefore) {
  struct Case {
    const char* name;
    test::HttpResponse feed;
    std::optional<InstallReceipt> before;
    InstallReceipt expected;
  };
  test::ReleaseSigner other;
  SignedRelease paused = s.release;
  paused.automaticInstall = false;
  SignedRelease newer = test::releaseFor({.version = "2.2.0", .build = "220"}, s.archive);
  const std::string general = "网络或安装校验未通过，保留现有应用与备份。";
  const std::string stale = message(InstallIssue::stale);
  const InstallReceipt prepared{receiptstatus::prepared, "2.1.0", "/x/.marrowfinch-update-1/Marrowfinch.app", ""};
  const InstallReceipt rolledBack{receiptstatus::rolledBack, "2.1.0", "/x/b", message(InstallIssue::transaction)};
  const std::vector<Case> cases = {
      {"feed missing", test::HttpResponse::empty(404), std::nullopt,
       {receiptstatus::failed, "2.1.0", std::nullopt, general}},
      {"feed signed by another key", test::HttpResponse::json(other.envelope(s.release)), std::nullopt,
       {receiptstatus::failed, "2.1.0", std::nullopt, general}},
      {"feed offers another release", test::HttpResponse::json(s.signer.envelope(newer)), std::nullopt,
       {receiptstatus::failed, "2.1.0", std::nullopt, stale}},
      {"feed paused the automatic install", test::HttpResponse::json(s.signer.envelope(paused)), std::nullopt,
       {receiptstatus::failed, "2.1.0", std::nullopt, stale}},
      {"prepared receipt keeps its backup", test::HttpResponse::empty(500), prepared,
       {receiptstatus::failed, "2.1.0", prepared.backup, general}},
      {"rolled-back receipt is never overwritten", test::HttpResponse::empty(500), rolledBack, rolledBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the feed at the same path before running a fresh job.
    server.serve(build::makerHost, feedPath, c.feed);
    const fs::path j = s.writeJob();
    // A receipt written before the run shows how the helper treats one left by an earlier attempt.
    // A prepared receipt keeps its backup path, and a rolled-back one is left untouched.
    if (c.before) UpdateInstaller::write(*c.before, j / "receipt.json");
    EXPECT_EQ(runHelper(j, std::to_string(goneProcess())).code, 1);
    EXPECT_EQ(receipt(j), c.expected);
    EXPECT_EQ(s.versionAt(s.target), "2.0.0");
  }
}

// The helper killed at each step of the install: whatever the step, the
// application in place starts and passes verification, and once the exchange
// has happened the other version is kept as the recovery backup.
TEST(HelperKilled, AtEveryInstallStepLeavesAWorkingApplication) {
  // Listed in install order. The `step >= swapped` check below relies on the enum following that
  // order.
  const std::vector<InstallStep> steps = {
      InstallStep::targetChecked,   InstallStep::installedVerified, InstallStep::archiveVerified,
      InstallStep::stagingCreated,  InstallStep::extracted,         InstallStep::stagedValidated,
      InstallStep::preparedWritten, InstallStep::swapped,           InstallStep::swappedValidated,
      InstallStep::installedWritten};
  for (InstallStep step : steps) {
    SCOPED_TRACE(caseName(step));
    // Each step gets a fresh scenario, server and CA, so no state carries over from the step
    // before.
    test::UpdateScenario s;
    test::LoopbackHttpsServer server;
    test::TempDir caFolder;
    std::ofstream(caFolder / "ca.pem") << server.certificate().caCertificatePem();
    server.serve(build::makerHost, feedPath, test::HttpResponse::json(s.envelope));
    const fs::path job = s.writeJob();
    Child helper({MRF_TEST_UPDATER, "--job", job.string(), std::to_string(goneProcess())},
                 {"MRF_TEST_FEED_KEY=" + s.signer.publicKey(), "MRF_TEST_FEED_PORT=" + std::to_string(server.port()),
                  "MRF_TEST_CA_FILE=" + (caFolder / "ca.pem").string(),
                  std::string("MRF_TEST_DIE_AT=") + caseName(step)});
    const Ended e = helper.wait(90s);
    // The helper's observer kills it with SIGKILL when it reaches the chosen step.
    EXPECT_EQ(e.signal, SIGKILL);

    const std::string installed = s.versionAt(s.target);
    EXPECT_TRUE(installed == "2.0.0" || installed == "2.1.0") << installed;
    EXPECT_EQ(test::versionOfRunning(s.target), installed);
    // From the swap onward the new version must be in place, with the old one in the staging
    // folder named in the receipt. Before the swap, the old version stays.
    const bool exchanged = step >= InstallStep::swapped;
    EXPECT_EQ(installed, exchanged ? "2.1.0" : "2.0.0");
    if (exchanged) {
      const fs::path backup = s.applications / (".marrowfinch-update-" + job.filename().string()) / "Marrowfinch.app";
      EXPECT_EQ(s.versionAt(backup), "2.0.0");
      auto receipt = UpdateInstaller::readReceipt(job / "receipt.json");
      EXPECT_EQ(receipt.backup, backup.string());
    }
  }
}

}  // namespace
}  // namespace mrf
