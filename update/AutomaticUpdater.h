#pragma once
// The application's one update controller: holds the shared install lock on
// the running bundle, reports the last install or restores a prepared job at
// launch, checks the signed feed on a schedule and on request, prepares a job
// for a newer release the rollout admits, and at quit starts the job's own
// verified helper. Main thread only; every asynchronous step holds it weakly.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "update/SignedUpdates.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateWindowSource.h"

namespace mrf {

class UserDefaults;

// The installer, feed and process primitives the updater calls.
class UpdaterServices {
 public:
  virtual ~UpdaterServices() = default;
  virtual int lock(const std::filesystem::path& target, bool exclusive) = 0;
  virtual void unlock(int descriptor) = 0;
  virtual std::filesystem::path root() = 0;
  virtual void privateDirectory(const std::filesystem::path& folder) = 0;
  virtual InstallReceipt readReceipt(const std::filesystem::path& file) = 0;
  virtual LoadedJob loadJob(const std::filesystem::path& jobDirectory, const std::filesystem::path& root) = 0;
  virtual void validateTarget(const std::filesystem::path& target) = 0;
  // Completions run on the main context.
  virtual std::shared_ptr<UpdateCancellation> offer(std::function<void(UpdateResult<UpdateOffer>)> done) = 0;
  virtual std::shared_ptr<UpdateCancellation> prepare(const UpdateOffer& offer, const std::filesystem::path& target,
                                                      const std::string& device,
                                                      const std::filesystem::path& jobDirectory,
                                                      ProgressCallback progress,
                                                      std::function<void(UpdateResult<InstallJob>)> done) = 0;
  // Verifies the helper's seal ("--verify", "--strict") and starts that very
  // file, opened once, as a detached process with its standard streams on
  // the null device. Throws InstallIssueError(identity) when the file fails
  // the check (nothing starts then), SystemError when the start fails.
  virtual void startHelper(const std::filesystem::path& helper, const std::vector<std::string>& arguments) = 0;
  virtual void sleep(double seconds) = 0;
};

// The real primitives: the installer, the public feed over an update session,
// the seal check and a detached child process started from the checked file.
std::unique_ptr<UpdaterServices> systemUpdaterServices();

class AutomaticUpdater final : public UpdateWindowSource {
 public:
  static constexpr const char* pendingKey = "MarrowfinchAutomaticUpdate.pending.v1";
  static constexpr const char* checkedKey = "MarrowfinchAutomaticUpdate.checked.v1";
  static constexpr const char* deferredVersionKey = "MarrowfinchAutomaticUpdate.deferredVersion.v1";
  static constexpr double checkInterval = 21600;
  static constexpr double firstCheckDelay = 5;
  static constexpr double throttle = 900;
  static constexpr double lockWait = 5;
  static constexpr double lockRetry = 0.1;

  // Throws InstallIssueError(running) when an install keeps the lock for 5 s.
  AutomaticUpdater(const std::filesystem::path& target, std::string current, UserDefaults& defaults,
                   std::unique_ptr<UpdaterServices> services, Clock& clock = Clock::system());
  ~AutomaticUpdater() override;
  AutomaticUpdater(const AutomaticUpdater&) = delete;
  AutomaticUpdater& operator=(const AutomaticUpdater&) = delete;

  void start();
  void setEnabled(bool enabled);
  void installOnExit();

  // --- UpdateWindowSource ---
  const std::string& status() const override { return status_; }
  bool busy() const override { return busy_; }
  const std::optional<SignedRelease>& release() const override { return release_; }
  const UpdateProgress& progress() const override { return progress_; }
  const std::optional<UpdateFailure>& failure() const override { return failure_; }
  bool canScheduleInstall() const override;
  bool isInstallScheduled() const override;
  void setChanged(std::function<void()> changed) override { changed_ = std::move(changed); }
  void setInstallScheduled(bool scheduled) override;
  void check(bool force) override;

  const std::optional<std::filesystem::path>& pending() const { return pending_; }
  bool launched() const { return launched_; }
  bool holdsLock() const { return installationLock_.has_value(); }
  const std::filesystem::path& target() const { return target_; }

 private:
  struct Run {
    std::string id;
    bool cancelled = false;
    std::shared_ptr<UpdateCancellation> operation;
  };
  void restore();
  bool automatic() const;
  std::string readyText() const;
  void setPendingKey(const std::string& name);
  void notify();
  void logStatus();
  void scheduleTimer();
  void offered(const std::shared_ptr<Run>& run, const UpdateResult<UpdateOffer>& result);
  void prepared(const std::shared_ptr<Run>& run, const std::filesystem::path& jobDirectory,
                const UpdateResult<InstallJob>& result);
  void progressReported(const std::string& runID, const UpdateProgress& progress);
  void runFailure(const std::shared_ptr<Run>& run, std::exception_ptr error);
  void runEnd(const std::shared_ptr<Run>& run);
  bool current(const std::shared_ptr<Run>& run) const { return run && run == task_; }
  template <typename F>
  auto weakly(F action);

  const std::filesystem::path target_;
  const std::string current_;
  UserDefaults& defaults_;
  std::unique_ptr<UpdaterServices> services_;
  Clock& clock_;
  std::shared_ptr<Run> task_;
  std::shared_ptr<Timer> startup_;
  std::shared_ptr<Timer> timer_;
  std::optional<std::filesystem::path> pending_;
  bool launched_ = false;
  std::optional<int> installationLock_;
  std::string status_ = "自动更新已启用";
  std::string loggedStatus_;
  bool busy_ = false;
  std::optional<SignedRelease> release_;
  UpdateProgress progress_;
  std::optional<UpdateFailure> failure_;
  std::string runID_;
  std::function<void()> changed_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mrf
