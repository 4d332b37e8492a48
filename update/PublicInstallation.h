#pragma once
// The anonymous installation identity, the statistics and automatic-update
// preferences, and the once-a-day rule of the installation report.
#include "platform/Json.h"
#include "platform/UserDefaults.h"

#include <string>
#include <string_view>

namespace mrf {

struct PublicInstallation {
  static constexpr const char* identityKey = "MarrowfinchPublicInstallation.identity.v1";
  static constexpr const char* reportingKey = "MarrowfinchPublicInstallation.reporting.v1";
  static constexpr const char* reportedKey = "MarrowfinchPublicInstallation.reported.v1";
  static constexpr const char* automaticKey = "MarrowfinchPublicInstallation.automaticUpdates.v1";

  // The stored identity, or a new one (64 lower-case hex digits of 32 random
  // bytes) stored in its place when none or a damaged one is there.
  static std::string identity(UserDefaults& defaults = UserDefaults::standard());
  static bool validIdentity(std::string_view text);
  // Both preferences are on while their key is absent.
  static bool automatic(UserDefaults& defaults = UserDefaults::standard());
  static bool reporting(UserDefaults& defaults = UserDefaults::standard());
  // A report is due: statistics on, and never reported, the clock went back,
  // or the last success is at least 86,400 s old.
  static bool shouldReport(UserDefaults& defaults, double now);
  static bool shouldReport(UserDefaults& defaults = UserDefaults::standard()) {
    return shouldReport(defaults, currentTime());
  }

  // Seconds since 1970.
  static double currentTime();
  // The system's major version: VERSION_ID of /etc/os-release, else the
  // kernel's major version.
  static int osMajor();
  static int osMajor(std::string_view osRelease, std::string_view kernelRelease);
  // The report's JSON object.
  static Json reportBody(const std::string& identity, const std::string& version, const std::string& build,
                         int osMajor);
};

}  // namespace mrf
