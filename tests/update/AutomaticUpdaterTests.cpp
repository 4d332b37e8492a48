/*
 * Drives AutomaticUpdater through FakeServices, which records every lock, offer, preparation and
 * helper start in a shared Fakes. The test answers each of these later by calling the stored
 * callback. Time comes from a VirtualClock that the fake sleep advances, so lock retries and
 * scheduled checks run without real waiting. A Fixture builds the updater over a fresh
 * UserDefaults file and counts its change notifications. The tests cover lock retries, restoring a
 * pending job at launch, the check throttle, feed outcomes, job reuse, progress order, deferral,
 * the helper start at quit, turning updates off, and the schedule.
 */
#include "update/AutomaticUpdater.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualClock.h"
#include "update/PublicInstallation.h"

namespace mrf {
namespace {

namespace fs = std::filesystem;
using Stage = UpdateProgress::Stage;

// Defaults to a full rollout with automatic install allowed, so a newer version is prepared unless
// a case lowers the rollout or turns automatic updates off.
SignedRelease releaseOf(const std::string& version, std::int64_t rollout = 100) {
  SignedRelease r;
  r.schema = 1;
  r.app = "marrowfinch";
  r.version = version;
  r.build = "1";
  r.size = 1000;
  r.automaticInstall = true;
  r.rolloutPercent = rollout;
  return r;
}

// The installer, feed and process primitives, answered by the test.
struct Fakes {
  test::VirtualClock clock;
  fs::path root = "/updates";
  // Each busy answer throws running and counts down; once the count reaches zero, lock succeeds.
  int lockRunningTimes = 0;  // the lock is busy this many times
  bool lockBroken = false;
  int locks = 0, unlocks = 0;
  // Keyed by the receipt's file path, which launch reads as the job directory joined with
  // receipt.json.
  std::map<fs::path, InstallReceipt> receipts;
  // Keyed by job directory; loadJob reports a directory missing from this map as stale.
  std::map<fs::path, LoadedJob> jobs;
  // Callbacks are kept unanswered, so the test decides when and how each offer and preparation
  // finishes.
  std::vector<std::function<void(UpdateResult<UpdateOffer>)>> offers;
  // One entry per offer or preparation, in request order, so back() is the token of the latest
  // request.
  std::vector<std::shared_ptr<UpdateCancellation>> cancellations;
  struct Preparation {
    fs::path directory;
    ProgressCallback progress;
    std::function<void(UpdateResult<InstallJob>)> done;
  };
  std::vector<Preparation> preparations;
  bool targetInvalid = false;
  bool helperInvalid = false;
  bool startFails = false;
  std::vector<std::vector<std::string>> spawned;
};

class FakeServices final : public UpdaterServices {
 public:
  explicit FakeServices(Fakes& f) : f_(f) {}
  int lock(const fs::path&, bool) override {
    if (f_.lockBroken) throw InstallIssueError(InstallIssue::permission);
    if (f_.lockRunningTimes > 0) {
      --f_.lockRunningTimes;
      throw InstallIssueError(InstallIssue::running);
    }
    ++f_.locks;
    // Any value serves as the handle, since unlock only counts its calls.
    return 42;
  }
  void unlock(int) override { ++f_.unlocks; }
  fs::path root() override { return f_.root; }
  void privateDirectory(const fs::path&) override {}
  InstallReceipt readReceipt(const fs::path& file) override {
    auto it = f_.receipts.find(file);
    if (it == f_.receipts.end()) throw SystemError(PortableError{errordomain::cocoa, 260});
    return it->second;
  }
  LoadedJob loadJob(const fs::path& directory, const fs::path&) override {
    auto it = f_.jobs.find(directory);
    if (it == f_.jobs.end()) throw InstallIssueError(InstallIssue::stale);
    return it->second;
  }
  void validateTarget(const fs::path&) override {
    if (f_.targetInvalid) throw InstallIssueError(InstallIssue::location);
  }
  std::shared_ptr<UpdateCancellation> offer(std::function<void(UpdateResult<UpdateOffer>)> done) override {
    f_.offers.push_back(std::move(done));
    f_.cancellations.push_back(std::make_shared<UpdateCancellation>());
    return f_.cancellations.back();
  }
  std::shared_ptr<UpdateCancellation> prepare(const UpdateOffer&, const fs::path&, const std::string&,
                                              const fs::path& directory, ProgressCallback progress,
                                              std::function<void(UpdateResult<InstallJob>)> done) override {
    f_.preparations.push_back({directory, std::move(progress), std::move(done)});
    f_.cancellations.push_back(std::make_shared<UpdateCancellation>());
    return f_.cancellations.back();
  }
  void startHelper(const fs::path& helper, const std::vector<std::string>& arguments) override {
    // In this fake, a failed helper check wins over a failed start, which keeps the two Refusal
    // cases apart.
    if (f_.helperInvalid) throw InstallIssueError(InstallIssue::identity);
    if (f_.startFails) throw SystemError(posixError(EAGAIN));
    std::vector<std::string> all{helper.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    f_.spawned.push_back(all);
  }
  // Advances virtual time instead of waiting, so retry loops finish at once while the clock reads
  // as though they had slept.
  void sleep(double seconds) override { f_.clock.setNow(f_.clock.now() + seconds); }

 private:
  Fakes& f_;
};

struct Fixture {
  test::TempDir dir;
  UserDefaults defaults{dir.path() / "user-defaults.json"};
  Fakes fakes;
  fs::path target = "/Applications/Marrowfinch.app";
  std::unique_ptr<AutomaticUpdater> updater;
  int changes = 0;

  // Building the updater takes the lock and restores any pending job, so fakes and defaults that
  // affect launch must be set before make is called.
  AutomaticUpdater& make(const std::string& current = "1.2.0") {
    updater = std::make_unique<AutomaticUpdater>(target, current, defaults, std::make_unique<FakeServices>(fakes),
                                                 fakes.clock);
    // Counts change notifications; the launch test expects construction to send none.
    updater->setChanged([this] { ++changes; });
    return *updater;
  }
  void answerOffer(const SignedRelease& release) {
    ASSERT_FALSE(fakes.offers.empty());
    auto done = std::move(fakes.offers.back());
    fakes.offers.pop_back();
    // Answers the newest offer with the release and an empty JSON object as the feed body.
    done(UpdateResult<UpdateOffer>::success(UpdateOffer{release, "{}"}));
  }
  void failOffer(PortableError error) {
    auto done = std::move(fakes.offers.back());
    fakes.offers.pop_back();
    done(UpdateResult<UpdateOffer>::failure(std::make_exception_ptr(SystemError(error))));
  }
  // A forced check that offers and prepares `version`: its job is ready.
  void prepareJob(AutomaticUpdater& u, const std::string& version) {
    u.check(true);
    answerOffer(releaseOf(version));
    finishPreparation(releaseOf(version));
  }
  void finishPreparation(const SignedRelease& release) {
    ASSERT_FALSE(fakes.preparations.empty());
    auto p = std::move(fakes.preparations.back());
    fakes.preparations.pop_back();
    InstallJob job;
    job.target = target.string();
    // The job is registered before done is called, so the updater finds it when it loads that
    // directory.
    fakes.jobs[p.directory] = LoadedJob{job, release};
    p.done(UpdateResult<InstallJob>::success(job));
  }
};

TEST(AutomaticUpdater, LockIsRetriedForFiveSecondsThenRunningFails) {
  Fixture f;
  f.fakes.lockRunningTimes = 30;  // 3 s busy
  // Busy 30 times is still inside the retry window, so make succeeds.
  EXPECT_TRUE(f.make().holdsLock());
  Fixture g;
  g.fakes.lockRunningTimes = 1000;
  try {
    // Busy beyond the window, so the constructor throws running.
    g.make();
    FAIL() << "no error";
  } catch (const InstallIssueError& issue) {
    EXPECT_EQ(issue.issue, InstallIssue::running);
  }
  Fixture h;
  h.fakes.lockBroken = true;
  // A broken lock is not fatal: the updater is built without the lock and reports in its status
  // that automatic updates are unavailable.
  EXPECT_FALSE(h.make().holdsLock());
  EXPECT_EQ(h.updater->status(), "自动更新暂不可用，当前版本仍可使用");
}

TEST(AutomaticUpdater, LaunchReportsTheReceiptOrRestoresTheJob) {
  // The pending key names the job directory under root by this UUID.
  const std::string id = "0F0E0D0C-0B0A-4908-8706-050403020100";
  struct Case {
    const char* name;
    std::optional<InstallReceipt> receipt;
    std::optional<std::string> jobVersion;
    std::string status;
    bool keyCleared;
    bool pending;
  } cases[] = {
      {"installed", InstallReceipt{"installed", "1.3.0", {}, ""}, {}, "已自动更新至 1.3.0", true, false},
      {"prepared, same version", InstallReceipt{"prepared", "1.2.0", {}, ""}, {}, "已自动更新至 1.2.0", true, false},
      {"failed, empty message", InstallReceipt{"failed", "1.3.0", {}, ""}, {}, "上次更新未完成，当前版本仍保留", true,
       false},
      {"rolled back", InstallReceipt{"rolled-back", "1.3.0", {}, "已恢复"}, {}, "已恢复", true, false},
      {"job newer", {}, "1.3.0", "退出Marrowfinch后安装。", false, true},
      {"job not newer", {}, "1.2.0", "已自动更新至 1.2.0", true, false},
      {"no job", {}, {}, "自动更新已启用", false, false},
  };
  // A receipt in any state clears the key, and so does a job no newer than 1.2.0. A newer job
  // stays pending, and with neither the key is kept. A rolled-back receipt shows its own message,
  // while an empty message falls back to fixed text.
  for (const auto& c : cases) {
    Fixture f;
    f.defaults.set(AutomaticUpdater::pendingKey, id);
    const fs::path job = f.fakes.root / id;
    if (c.receipt) f.fakes.receipts[job / "receipt.json"] = *c.receipt;
    if (c.jobVersion) {
      InstallJob record;
      record.target = f.target.string();
      f.fakes.jobs[job] = LoadedJob{record, releaseOf(*c.jobVersion)};
    }
    auto& u = f.make();
    EXPECT_EQ(u.status(), c.status) << c.name;
    EXPECT_EQ(*f.defaults.stringValue(AutomaticUpdater::pendingKey), c.keyCleared ? "" : id) << c.name;
    EXPECT_EQ(u.pending().has_value(), c.pending) << c.name;
    EXPECT_EQ(f.changes, 0) << c.name;
  }
  Fixture notUuid;
  // A value that is not in UUID form is left in place rather than cleared.
  notUuid.defaults.set(AutomaticUpdater::pendingKey, "../../etc");
  notUuid.make();
  EXPECT_EQ(*notUuid.defaults.stringValue(AutomaticUpdater::pendingKey), "../../etc");
}

TEST(AutomaticUpdater, ThrottleAndGate) {
  struct Case {
    const char* name;
    std::optional<double> lastAgo;  // seconds before now; negative: in the future
    bool force;
    bool automatic;
    bool runs;
  } cases[] = {
      {"899 s ago", 899, false, true, false}, {"900 s ago", 900, false, true, true},
      {"future", -60, false, true, true},     {"never", std::nullopt, false, true, true},
      {"forced", 10, true, true, true},       {"off, unforced", std::nullopt, false, false, false},
      {"off, forced", 10, true, false, true},
  };
  // The throttle is 900 seconds: 899 s since the last check skips an unforced check, while 900 s
  // runs it. A time in the future does not block. With automatic updates off, only a forced check
  // runs.
  for (const auto& c : cases) {
    Fixture f;
    auto& u = f.make();
    if (c.lastAgo) f.defaults.set(AutomaticUpdater::checkedKey, f.fakes.clock.now() - *c.lastAgo);
    f.defaults.set(PublicInstallation::automaticKey, c.automatic);
    u.check(c.force);
    EXPECT_EQ(u.busy(), c.runs) << c.name;
    EXPECT_EQ(f.fakes.offers.size(), c.runs ? 1u : 0u) << c.name;
    if (c.runs) {
      EXPECT_EQ(u.status(), "正在检查更新");
      // Starting a check records its time at once, not when the feed answers.
      EXPECT_EQ(*f.defaults.numberValue(AutomaticUpdater::checkedKey), f.fakes.clock.now());
      // A second request while running changes nothing.
      const int changes = f.changes;
      u.check(true);
      EXPECT_EQ(f.fakes.offers.size(), 1u);
      EXPECT_EQ(f.changes, changes);
    }
  }
}

TEST(AutomaticUpdater, FeedOutcomes) {
  struct Case {
    const char* name;
    std::string version;
    std::int64_t rollout;
    bool automatic;
    std::string status;
    Stage stage;
    bool releaseKept;
    bool prepares;
  } cases[] = {
      {"same", "1.2.0", 100, true, "当前已是最新版本", Stage::current, true, false},
      {"same, longer form", "1.2.0.0", 100, true, "官网版本早于当前版本，不提供降级安装", Stage::current, false, false},
      {"older", "1.1.9", 100, true, "官网版本早于当前版本，不提供降级安装", Stage::current, false, false},
      {"newer, automatic off", "1.3.0", 100, false, "发现新版，可在软件更新中下载", Stage::idle, true, false},
      {"newer, rollout refused", "1.3.0", 0, true, "后台暂未向本机推送此版本", Stage::idle, true, false},
      {"newer", "1.3.0", 100, true, "正在后台下载并校验新版", Stage::downloading, true, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto& u = f.make();
    f.defaults.set(PublicInstallation::automaticKey, c.automatic);
    u.check(true);
    f.answerOffer(releaseOf(c.version, c.rollout));
    EXPECT_EQ(u.status(), c.status) << c.name;
    EXPECT_EQ(u.progress().stage, c.stage) << c.name;
    EXPECT_EQ(u.release().has_value(), c.releaseKept) << c.name;
    EXPECT_EQ(f.fakes.preparations.size(), c.prepares ? 1u : 0u) << c.name;
    EXPECT_EQ(u.busy(), c.prepares) << c.name;
  }
}

TEST(AutomaticUpdater, PreparedJobIsReusedAndReplacedOnlyOnSuccess) {
  Fixture f;
  auto& u = f.make();
  f.prepareJob(u, "1.3.0");
  ASSERT_TRUE(u.pending());
  const fs::path first = *u.pending();
  // The pending key stores only the job directory's name, not the full path.
  EXPECT_EQ(*f.defaults.stringValue(AutomaticUpdater::pendingKey), first.filename().string());
  EXPECT_EQ(u.status(), "退出Marrowfinch后安装。");
  EXPECT_TRUE(u.canScheduleInstall());

  u.check(true);
  // The same version offered again reuses the ready job: no new preparation starts and the stage
  // is ready.
  f.answerOffer(releaseOf("1.3.0"));
  EXPECT_TRUE(f.fakes.preparations.empty());  // re-used
  EXPECT_EQ(u.progress().stage, Stage::ready);

  u.check(true);
  f.answerOffer(releaseOf("1.4.0"));
  ASSERT_EQ(f.fakes.preparations.size(), 1u);
  auto p = std::move(f.fakes.preparations.back());
  f.fakes.preparations.clear();
  // Preparing a newer version fails; the first job stays pending and the status shows the
  // failure's guidance.
  p.done(UpdateResult<InstallJob>::failure(std::make_exception_ptr(InstallIssueError(InstallIssue::archive))));
  EXPECT_EQ(u.pending(), first);
  EXPECT_EQ(u.progress().stage, Stage::failed);
  ASSERT_TRUE(u.failure());
  EXPECT_EQ(u.status(), u.failure()->guidance);
  EXPECT_FALSE(u.busy());
}

TEST(AutomaticUpdater, ProgressNeverMovesBackAndStaleReportsAreDropped) {
  Fixture f;
  auto& u = f.make();
  u.check(true);
  f.answerOffer(releaseOf("1.3.0"));
  auto& p = f.fakes.preparations.back();
  p.progress(UpdateProgress{Stage::verifying, 0, 0});
  // Progress reaches the updater through queued main-loop work, so the queue is drained before
  // each check.
  test::drainPending();
  EXPECT_EQ(u.progress().stage, Stage::verifying);
  // Stages only move forward, so a downloading report after verifying is ignored.
  p.progress(UpdateProgress{Stage::downloading, 10, 1000});
  test::drainPending();
  EXPECT_EQ(u.progress().stage, Stage::verifying);
  // Copied first, because finishPreparation moves the preparation out of the vector element that p
  // refers to.
  auto late = p.progress;
  f.finishPreparation(releaseOf("1.3.0"));
  // A report that comes after the job is ready belongs to a finished run and is dropped.
  late(UpdateProgress{Stage::preparing, 0, 0});
  test::drainPending();
  EXPECT_EQ(u.progress().stage, Stage::ready);
}

TEST(AutomaticUpdater, DeferringTheReadyVersionStartsNothingAtQuit) {
  Fixture f;
  auto& u = f.make();
  u.setInstallScheduled(false);  // nothing ready: no change
  EXPECT_FALSE(f.defaults.stringValue(AutomaticUpdater::deferredVersionKey));
  f.prepareJob(u, "1.3.0");
  // With a job ready, declining stores its version as deferred; quitting then spawns no helper but
  // still releases the lock once.
  u.setInstallScheduled(false);
  EXPECT_EQ(*f.defaults.stringValue(AutomaticUpdater::deferredVersionKey), "1.3.0");
  EXPECT_EQ(u.status(), "新版已就绪。");
  EXPECT_FALSE(u.isInstallScheduled());
  u.installOnExit();
  EXPECT_TRUE(f.fakes.spawned.empty());
  EXPECT_EQ(f.fakes.unlocks, 1);
}

TEST(AutomaticUpdater, QuitStartsTheVerifiedHelperOnce) {
  Fixture f;
  auto& u = f.make();
  f.prepareJob(u, "1.3.0");
  const fs::path job = *u.pending();
  u.installOnExit();
  ASSERT_EQ(f.fakes.spawned.size(), 1u);
  EXPECT_EQ(f.fakes.spawned[0],
            (std::vector<std::string>{(job / "installer").string(), "--job", job.string(), std::to_string(getpid())}));
  EXPECT_TRUE(u.launched());
  // Starting the helper gives up the lock, and a later forced check asks the feed for nothing.
  EXPECT_FALSE(u.holdsLock());
  u.check(true);
  EXPECT_TRUE(f.fakes.offers.empty());

  // A helper that fails its check, or a start that fails, leaves the job for
  // the next launch.
  struct Refusal {
    const char* name;
    bool helperInvalid;
    bool startFails;
    std::string status;
  };
  // A refused helper check shows the identity message, while a failed start shows its own text; in
  // both cases nothing is spawned and the job stays pending.
  for (const Refusal& c : {Refusal{"check fails", true, false, message(InstallIssue::identity)},
                           Refusal{"start fails", false, true, "自动安装尚未开始，保留当前版本。"}}) {
    Fixture refused;
    auto& v = refused.make();
    refused.prepareJob(v, "1.3.0");
    refused.fakes.helperInvalid = c.helperInvalid;
    refused.fakes.startFails = c.startFails;
    v.installOnExit();
    EXPECT_TRUE(refused.fakes.spawned.empty()) << c.name;
    EXPECT_EQ(v.status(), c.status) << c.name;
    EXPECT_FALSE(v.launched()) << c.name;
    EXPECT_TRUE(v.pending()) << c.name;
  }

  Fixture off;
  auto& w = off.make();
  // With automatic updates off, quitting starts nothing but still unlocks once.
  off.defaults.set(PublicInstallation::automaticKey, false);
  w.installOnExit();
  EXPECT_TRUE(off.fakes.spawned.empty());
  EXPECT_EQ(off.fakes.unlocks, 1);
}

TEST(AutomaticUpdater, TurningOffCancelsTheRun) {
  Fixture f;
  auto& u = f.make();
  u.check(true);
  // Turning off cancels the running offer, but the updater stays busy until that offer's callback
  // comes back.
  u.setEnabled(false);
  EXPECT_TRUE(f.fakes.cancellations.back()->isCancelled());
  EXPECT_EQ(u.status(), "自动安装已关闭，可手动检查与下载");
  EXPECT_TRUE(u.busy());
  // A cancelled answer ends the run as idle with no failure recorded.
  f.failOffer(PortableError{errordomain::url, urlerror::cancelled});
  EXPECT_FALSE(u.busy());
  EXPECT_EQ(u.progress().stage, Stage::idle);
  EXPECT_FALSE(u.failure());
  // Turning updates back on starts a new check at once.
  u.setEnabled(true);
  EXPECT_TRUE(u.busy());
}

TEST(AutomaticUpdater, ScheduleRunsFirstAfterFiveSecondsThenEverySixHours) {
  Fixture f;
  auto& u = f.make();
  u.start();
  // A second start schedules nothing more: only one offer appears, at five seconds.
  u.start();
  f.fakes.clock.advance(4.9);
  EXPECT_TRUE(f.fakes.offers.empty());
  f.fakes.clock.advance(0.1);
  ASSERT_EQ(f.fakes.offers.size(), 1u);
  f.answerOffer(releaseOf("1.2.0"));
  // Each answered check is followed by the next one six hours (21,600 s) later.
  f.fakes.clock.advance(21600);
  EXPECT_EQ(f.fakes.offers.size(), 1u);
  f.answerOffer(releaseOf("1.2.0"));
  f.fakes.clock.advance(21600);
  EXPECT_EQ(f.fakes.offers.size(), 1u);

  Fixture forced;
  auto& v = forced.make();
  v.start();
  // A forced check made before the delayed first one cancels it, so ten seconds later no offer has
  // been made.
  v.check(true);
  forced.answerOffer(releaseOf("1.2.0"));
  forced.fakes.clock.advance(10);
  EXPECT_TRUE(forced.fakes.offers.empty());  // the delayed first check was cancelled
}

}  // namespace
}  // namespace mrf
