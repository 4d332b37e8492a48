#pragma once
// Sends the anonymous installation report at most once a day and keeps the
// user-facing statistics status. Main thread only.
#include "platform/UserDefaults.h"
#include "update/UpdateTransfer.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _SoupSession SoupSession;

namespace mrf {

class InstallationReporter {
 public:
  static constexpr const char* statusOff = "匿名安装统计未开启";
  static constexpr const char* statusWaiting = "等待更新安装统计";
  static constexpr const char* statusReported = "匿名安装统计已更新";
  static constexpr const char* statusFailed = "统计暂未更新，不影响使用和软件更新";

  // `session` (makeUpdateSession(8) in the application) is kept until stop().
  InstallationReporter(UserDefaults& defaults, SoupSession* session, TransferLimits limits = {8, 12});
  ~InstallationReporter();
  InstallationReporter(const InstallationReporter&) = delete;
  InstallationReporter& operator=(const InstallationReporter&) = delete;

  // origin + "/apps/marrowfinch/installs/".
  static std::string endpoint();

  // Starts one report when none is running and one is due; returns at once.
  void report(const std::string& version, const std::string& build);
  void setReporting(bool on, const std::string& version, const std::string& build);
  // Cancels a running report and lets the session go; final.
  void stop();

  const std::string& status() const { return status_; }
  bool isReporting() const { return task_ != nullptr; }
  std::function<void()> changed;

 private:
  void finished(std::exception_ptr error, unsigned httpStatus, bool sameURL, const std::string& body,
                const std::shared_ptr<UpdateCancellation>& task);
  void notify();

  UserDefaults& defaults_;
  SoupSession* session_ = nullptr;
  TransferLimits limits_;
  std::string status_ = statusOff;
  std::shared_ptr<UpdateCancellation> task_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mrf
