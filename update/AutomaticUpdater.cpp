/*
 * Runs background update checks for one installed target. On construction it takes an installation
 * lock, retrying while another instance holds it, and restores any job whose name is saved under a
 * pending key in user defaults. start arms a one-off startup delay and a repeating timer; both
 * call check, which asks the services for an offer and may prepare the signed release into a fresh
 * job directory, whose name is saved so a later launch can pick it up. Every callback is tied to a
 * Run and checked against the current one, so results from stale runs are dropped, and weakly
 * wrapped callbacks do nothing once the updater is gone. installOnExit stops all work, releases
 * the lock and launches the job's installer helper with this process id.
 */
#include "update/AutomaticUpdater.h"

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "platform/Error.h"
#include "platform/MainDispatch.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"
#include "update/PublicInstallation.h"
#include "update/SupportTools.h"

namespace mrf {

namespace fs = std::filesystem;

namespace {

// Falls back to the given path when canonical resolution fails, so construction never throws at
// this step.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  return error ? path : real;
}

// Converts a double count of seconds since the clock epoch into a system_clock time point;
// duration_cast truncates toward zero at the clock's tick.
std::chrono::system_clock::time_point timePoint(double seconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

// The weak copy is taken now, so once alive_ loses its last owner, any later call of the returned
// lambda does nothing, even though it captured this.
template <typename F>
auto AutomaticUpdater::weakly(F action) {
  std::weak_ptr<int> alive = alive_;
  return [this, alive, action = std::move(action)](auto&&... args) {
    if (alive.lock()) action(std::forward<decltype(args)>(args)...);
  };
}

AutomaticUpdater::AutomaticUpdater(const fs::path& target, std::string current, UserDefaults& defaults,
                                   std::unique_ptr<UpdaterServices> services, Clock& clock)
    : target_(resolved(target)),
      current_(std::move(current)),
      defaults_(defaults),
      services_(std::move(services)),
      clock_(clock),
      runID_(Uuid::random().string()) {
  // Lock attempts are retried only while the error says another instance is running, and only
  // until lockWait from now; after that deadline the error is rethrown out of the constructor. Any
  // other failure leaves the updater without a lock and with the unavailable status.
  const double deadline = clock_.now() + lockWait;
  while (!installationLock_) {
    try {
      installationLock_ = services_->lock(target_, false);
    } catch (const InstallIssueError& issue) {
      if (issue.issue != InstallIssue::running) {
        status_ = "自动更新暂不可用，当前版本仍可使用";
        break;
      }
      if (clock_.now() >= deadline) throw;
      services_->sleep(lockRetry);
    } catch (...) {
      status_ = "自动更新暂不可用，当前版本仍可使用";
      break;
    }
  }
  // restore runs even when no lock was taken, so the outcome of an earlier job is still shown.
  restore();
  logStatus();
}

AutomaticUpdater::~AutomaticUpdater() {
  if (timer_) timer_->invalidate();
  if (startup_) startup_->invalidate();
}

// Only a saved name that parses as a UUID is used. A readable receipt means an install already
// ran: its result becomes the status and the key is cleared. Otherwise, a loadable job for this
// target with a newer release becomes the ready pending job, and a job that is not newer clears
// the key with an updated status. A failure to get the root or load the job leaves the key in
// place.
void AutomaticUpdater::restore() {
  auto name = defaults_.stringValue(pendingKey);
  if (!name || !Uuid::parse(*name)) return;
  fs::path root;
  try {
    root = services_->root();
  } catch (...) {
    return;
  }
  const fs::path directory = root / *name;
  try {
    const InstallReceipt receipt = services_->readReceipt(directory / "receipt.json");
    // A prepared receipt whose version already equals the running version also counts as success.
    if (receipt.status == receiptstatus::installed ||
        (receipt.status == receiptstatus::prepared && receipt.version == current_)) {
      status_ = "已自动更新至 " + receipt.version;
    } else {
      status_ = receipt.message.empty() ? "上次更新未完成，当前版本仍保留" : receipt.message;
    }
    setPendingKey("");
    return;
  } catch (...) {
  }
  LoadedJob loaded;
  try {
    loaded = services_->loadJob(directory, root);
  } catch (...) {
    return;
  }
  // A job for another target is left alone, and its key is kept.
  if (loaded.job.target != target_.string()) return;
  if (loaded.release.newer(current_)) {
    pending_ = directory;
    release_ = loaded.release;
    progress_ = UpdateProgress{UpdateProgress::Stage::ready, 0, 0};
    status_ = readyText();
  } else {
    setPendingKey("");
    status_ = "已自动更新至 " + current_;
  }
}

bool AutomaticUpdater::automatic() const { return PublicInstallation::automatic(defaults_); }

std::string AutomaticUpdater::readyText() const {
  return isInstallScheduled() ? "退出Marrowfinch后安装。" : "新版已就绪。";
}

void AutomaticUpdater::setPendingKey(const std::string& name) {
  try {
    defaults_.set(pendingKey, name);
  } catch (...) {
    // The key keeps its old value; the job is restored or ignored next time.
  }
}

// The status line in the debug log, once per change: what a user saw, in the
// order they saw it.
void AutomaticUpdater::logStatus() {
  if (status_ == loggedStatus_) return;
  loggedStatus_ = status_;
  g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE", "Marrowfinch update status: %s", status_.c_str());
}

void AutomaticUpdater::notify() {
  logStatus();
  if (changed_) {
    // The handler is copied before it is called, so replacing changed_ during the call does not
    // destroy the function that is running.
    auto changed = changed_;  // the observer may replace itself
    changed();
  }
}

void AutomaticUpdater::start() {
  // A second start does nothing while a timer handle exists.
  if (timer_) return;
  scheduleTimer();
  // The startup check clears its own handle first, so a later forced check finds nothing to
  // invalidate.
  startup_ = clock_.schedule(firstCheckDelay, weakly([this] {
                               startup_.reset();
                               check(false);
                             }));
}

void AutomaticUpdater::scheduleTimer() {
  // The callback re-arms the timer before each check, which gives a repeating interval with a new
  // handle each time.
  timer_ = clock_.schedule(checkInterval, weakly([this] {
                             scheduleTimer();
                             check(false);
                           }));
}

void AutomaticUpdater::check(bool force) {
  // Only one run is allowed at a time, and none after the helper has launched. A forced check
  // cancels the pending startup check and skips both the automatic setting and the throttle.
  if (task_ || launched_) return;
  if (force) {
    if (startup_) startup_->invalidate();
    startup_.reset();
  } else if (!automatic()) {
    return;
  }
  const double last = defaults_.numberValue(checkedKey).value_or(0);
  const double now = clock_.now();
  // With last at 1000 and throttle t, an unforced check does nothing before 1000 + t. A last time
  // later than now does not block a check.
  if (!force && last > 0 && now >= last && now - last < throttle) return;
  try {
    // The time is saved before the offer starts, so a failed check still counts against the
    // throttle; a failed write is ignored.
    defaults_.set(checkedKey, now);
  } catch (...) {
  }
  busy_ = true;
  failure_.reset();
  progress_ = UpdateProgress{UpdateProgress::Stage::checking, 0, 0};
  status_ = "正在检查更新";
  // A new run id makes progress reports from any earlier run fail the id test in progressReported.
  runID_ = Uuid::random().string();
  auto run = std::make_shared<Run>();
  run->id = runID_;
  task_ = run;
  notify();
  if (task_ != run) return;  // the observer ended it
  run->operation = services_->offer(weakly([this, run](const UpdateResult<UpdateOffer>& result) {
    offered(run, result);
  }));
}

void AutomaticUpdater::offered(const std::shared_ptr<Run>& run, const UpdateResult<UpdateOffer>& result) {
  // A failed result goes to runFailure even for a cancelled run, and runFailure then words it as a
  // cancellation; a cancelled run with an offer just ends.
  if (!current(run)) return;
  if (!result.ok()) {
    runFailure(run, result.error());
    return;
  }
  if (run->cancelled) {
    runEnd(run);
    return;
  }
  const UpdateOffer& offer = result.get();
  const SignedRelease& r = offer.release;
  const bool newer = r.newer(current_);
  if (r.version == current_ || newer) {
    release_ = r;
  } else {
    release_.reset();
  }
  // An offer that is not newer makes any prepared job obsolete, so both the pending directory and
  // its saved key are dropped.
  if (!newer) {
    pending_.reset();
    setPendingKey("");
    progress_ = UpdateProgress{UpdateProgress::Stage::current, 0, 0};
    status_ = r.version == current_ ? "当前已是最新版本" : "官网版本早于当前版本，不提供降级安装";
    runEnd(run);
    return;
  }
  // With automatic install off, the offer is only announced and nothing is downloaded.
  if (!automatic()) {
    progress_ = UpdateProgress{UpdateProgress::Stage::idle, 0, 0};
    status_ = "发现新版，可在软件更新中下载";
    runEnd(run);
    return;
  }
  const std::string device = PublicInstallation::identity(defaults_);
  // The release decides for each device identity whether it may be installed automatically; a
  // refusal also drops any pending job.
  if (!r.permitsAutomaticInstall(device)) {
    pending_.reset();
    setPendingKey("");
    progress_ = UpdateProgress{UpdateProgress::Stage::idle, 0, 0};
    status_ = "后台暂未向本机推送此版本";
    runEnd(run);
    return;
  }
  try {
    services_->validateTarget(target_);
  } catch (...) {
    runFailure(run, std::current_exception());
    return;
  }
  // A pending job prepared for the very same release is reused instead of being downloaded again.
  if (pending_) {
    try {
      const LoadedJob loaded = services_->loadJob(*pending_, services_->root());
      if (loaded.release == r) {
        progress_ = UpdateProgress{UpdateProgress::Stage::ready, 0, 0};
        status_ = readyText();
        runEnd(run);
        return;
      }
    } catch (...) {
      // A job that cannot be re-used is replaced by a new one.
    }
  }
  // Each preparation gets a new UUID-named directory under the private root.
  fs::path jobDirectory;
  try {
    const fs::path root = services_->root();
    services_->privateDirectory(root);
    jobDirectory = root / Uuid::random().string();
  } catch (...) {
    runFailure(run, std::current_exception());
    return;
  }
  status_ = "正在后台下载并校验新版";
  progress_ = UpdateProgress{UpdateProgress::Stage::downloading, 0, r.size};
  notify();
  // notify can run observer code that ends or replaces this run, so the run is checked again
  // before the download starts.
  if (!current(run)) return;
  std::weak_ptr<int> alive = alive_;
  const std::string runID = run->id;
  // Reports are posted to the main dispatch before they touch any state, and are checked there
  // against liveness and against the run id captured here.
  ProgressCallback forward = [this, alive, runID](const UpdateProgress& reported) {
    postToMain([this, alive, runID, reported] {
      if (alive.lock()) progressReported(runID, reported);
    });
  };
  run->operation = services_->prepare(
      offer, target_, device, jobDirectory, std::move(forward),
      weakly([this, run, jobDirectory](const UpdateResult<InstallJob>& prepared) {
        this->prepared(run, jobDirectory, prepared);
      }));
}

void AutomaticUpdater::prepared(const std::shared_ptr<Run>& run, const fs::path& jobDirectory,
                                const UpdateResult<InstallJob>& result) {
  // A cancelled run drops a successful job without recording it.
  if (!current(run)) return;
  if (run->cancelled) {
    if (!result.ok()) {
      runFailure(run, result.error());
    } else {
      runEnd(run);
    }
    return;
  }
  if (!result.ok()) {
    runFailure(run, result.error());
    return;
  }
  pending_ = jobDirectory;
  // Only the directory name is saved, so restore rebuilds the path under the root at the next
  // launch.
  setPendingKey(jobDirectory.filename().string());
  progress_ = UpdateProgress{UpdateProgress::Stage::ready, 0, 0};
  status_ = readyText();
  runEnd(run);
}

void AutomaticUpdater::progressReported(const std::string& runID, const UpdateProgress& reported) {
  if (runID != runID_ || !busy_) return;
  // A report with a lower stage raw value than the current stage is dropped, so reports that
  // arrive out of order cannot move progress backwards.
  if (UpdateProgress::rawValue(reported.stage) < UpdateProgress::rawValue(progress_.stage)) return;
  progress_ = reported;
  status_ = reported.caption();
  notify();
}

// A cancelled run ends with the install-off status instead of a failure; otherwise the failure is
// stored with the current time, and its guidance becomes the status.
void AutomaticUpdater::runFailure(const std::shared_ptr<Run>& run, std::exception_ptr error) {
  if (run->cancelled) {
    progress_ = UpdateProgress{UpdateProgress::Stage::idle, 0, 0};
    status_ = "自动安装已关闭，可手动检查与下载";
  } else {
    failure_ = UpdateFailure(error, timePoint(clock_.now()));
    progress_ = UpdateProgress{UpdateProgress::Stage::failed, 0, 0};
    status_ = failure_->guidance;
    // What the window's details show, for a report from a user's log.
    g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE", "Marrowfinch update failure: %s",
                     failure_->technical.c_str());
  }
  runEnd(run);
}

void AutomaticUpdater::runEnd(const std::shared_ptr<Run>& run) {
  // Only the current run may clear task_ and busy_; a stale run returns without notifying.
  if (!current(run)) return;
  task_.reset();
  busy_ = false;
  notify();
}

// Scheduling needs a pending job, its release, the ready stage and automatic mode, all at once.
bool AutomaticUpdater::canScheduleInstall() const {
  return pending_ && release_ && progress_.stage == UpdateProgress::Stage::ready && automatic();
}

bool AutomaticUpdater::isInstallScheduled() const {
  if (!canScheduleInstall()) return false;
  auto deferred = defaults_.stringValue(deferredVersionKey);
  // setInstallScheduled(false) stores the release version under this key, and true stores an empty
  // string, so any other value counts as scheduled.
  return !deferred || *deferred != release_->version;
}

void AutomaticUpdater::setInstallScheduled(bool scheduled) {
  if (!canScheduleInstall()) return;
  try {
    defaults_.set(deferredVersionKey, scheduled ? std::string() : release_->version);
  } catch (...) {
  }
  status_ = readyText();
  notify();
}

void AutomaticUpdater::setEnabled(bool enabled) {
  try {
    defaults_.set(PublicInstallation::automaticKey, enabled);
  } catch (...) {
  }
  // Enabling forces a check at once. Disabling marks the running run cancelled and cancels its
  // operation, so its completion reports the disabled status.
  if (enabled) {
    check(true);
    return;
  }
  if (task_) {
    task_->cancelled = true;
    if (task_->operation) task_->operation->cancel();
  }
  status_ = "自动安装已关闭，可手动检查与下载";
  notify();
}

void AutomaticUpdater::installOnExit() {
  // Timers and the running operation are stopped, and the lock is released, before any helper is
  // started.
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (startup_) startup_->invalidate();
  startup_.reset();
  if (task_) {
    task_->cancelled = true;
    if (task_->operation) task_->operation->cancel();
  }
  if (installationLock_) {
    services_->unlock(*installationLock_);
    installationLock_.reset();
  }
  // Nothing is installed without automatic mode and a pending job, and at most one helper is
  // launched per process.
  if (!automatic() || launched_ || !pending_) return;
  try {
    const LoadedJob loaded = services_->loadJob(*pending_, services_->root());
    // A job recorded for another target raises an identity issue, whose message becomes the
    // status.
    if (loaded.job.target != target_.string()) throw InstallIssueError(InstallIssue::identity);
    auto deferred = defaults_.stringValue(deferredVersionKey);
    // A deferred version that matches the job skips the install and returns before the status is
    // logged.
    if (deferred && *deferred == loaded.release.version) return;
    const fs::path helper = *pending_ / "installer";
    // The helper receives the job directory and this process id as arguments.
    services_->startHelper(helper, {"--job", pending_->string(), std::to_string(getpid())});
    launched_ = true;
  } catch (const InstallIssueError& issue) {
    status_ = message(issue.issue);
  } catch (...) {
    status_ = "自动安装尚未开始，保留当前版本。";
  }
  logStatus();
}

}  // namespace mrf
