#pragma once
// MarrowfinchUpdater: installs one prepared update job after the application
// has quit. No interface, output or logging: its results are the job's
// "receipt.json" and the exit status (0 installed, 1 otherwise).
#include "update/UpdateInstaller.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrf {

struct UpdateHelperOptions {
  // How long the application may take to end, and the step between two probes.
  double waitSeconds = 60.0;
  double pollSeconds = 0.25;
  // The release-signing key the job's envelope and the feed must verify under.
  std::string feedKey = SignedRelease::key();
  // A new session reference for the feed fetch; makeUpdateSession() when empty.
  std::function<SoupSession*()> session;
  // Told of each install step.
  InstallStepObserver observer;
};

class UpdateHelper {
 public:
  explicit UpdateHelper(UpdateHelperOptions options = {});

  // `arguments` holds the program path first. Returns the exit status.
  int main(const std::vector<std::string>& arguments);

  // A decimal 32-bit signed integer: optional sign, digits only, no overflow.
  static std::optional<pid_t> parseProcessIdentifier(std::string_view text);
  // The bundle of a running application (its executable in Contents/MacOS of
  // a ".app"), links resolved. Outer empty: no running application has that
  // identifier (no process, or one whose executable sits in no "MacOS"
  // folder); inner empty: one without a bundle.
  static std::optional<std::optional<std::filesystem::path>> runningApplication(pid_t pid);
  // Whether any running application's bundle is `target`.
  static bool applicationRunningAt(const std::filesystem::path& target);
  // The signal-0 probe, with an unreaped (zombie) process counted as gone.
  static bool processAlive(pid_t pid);

 private:
  SignedRelease fetchFeed(const SignedRelease& release);
  UpdateHelperOptions options_;
};

}  // namespace mrf
