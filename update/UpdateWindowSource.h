#pragma once
// What the software-update window reads of the automatic updater and asks of
// it. Main thread only; the window holds its source weakly.
#include <functional>
#include <optional>
#include <string>

#include "update/SignedRelease.h"
#include "update/UpdateFailure.h"
#include "update/UpdateProgress.h"

namespace mrf {

class UpdateWindowSource {
 public:
  virtual ~UpdateWindowSource() = default;
  virtual const std::string& status() const = 0;
  virtual bool busy() const = 0;
  virtual const std::optional<SignedRelease>& release() const = 0;
  virtual const UpdateProgress& progress() const = 0;
  virtual const std::optional<UpdateFailure>& failure() const = 0;
  virtual bool canScheduleInstall() const = 0;
  virtual bool isInstallScheduled() const = 0;
  // The one observer; setting it replaces the previous one.
  virtual void setChanged(std::function<void()> changed) = 0;
  virtual void setInstallScheduled(bool scheduled) = 0;
  virtual void check(bool force) = 0;
};

}  // namespace mrf
