/*
 * Reads and stores the installation identity and the two preferences in user defaults, decides
 * when a report is due, and builds the report body with the system's major version. Both
 * preferences count as on while unset. The identity is regenerated whenever the stored one is not
 * 64 lower-case hex digits.
 */
#include "update/PublicInstallation.h"
#include "update/SupportTools.h"

#include "mrf/BuildConfig.h"
#include "platform/Crypto.h"
#include "update/SignedRelease.h"

#include <glib.h>
#include <sys/utsname.h>

#include <cctype>

namespace mrf {

bool PublicInstallation::validIdentity(std::string_view text) { return isLowerHex(text, 64); }

std::string PublicInstallation::identity(UserDefaults& defaults) {
  if (auto stored = defaults.stringValue(identityKey); stored && validIdentity(*stored)) return *stored;
  // 32 random bytes written as hex give the 64 characters that validIdentity requires.
  std::string fresh = crypto::hex(crypto::randomBytes(32).data(), 32);
  try {
    defaults.set(identityKey, fresh);
  } catch (const std::exception&) {
    // Unwritable defaults: this run still gets an identity; the next run makes another.
  }
  return fresh;
}

bool PublicInstallation::automatic(UserDefaults& defaults) {
  return defaults.boolValue(automaticKey).value_or(true);
}

bool PublicInstallation::reporting(UserDefaults& defaults) {
  return defaults.boolValue(reportingKey).value_or(true);
}

bool PublicInstallation::shouldReport(UserDefaults& defaults, double now) {
  if (!reporting(defaults)) return false;
  double last = defaults.numberValue(reportedKey).value_or(0);
  // last <= 0 means never reported and now < last means the clock went back; e.g. with last 1000,
  // a report is not due at 87399 (86399 s later) but is due at 87400.
  return last <= 0 || now < last || now - last >= 86400;
}

double PublicInstallation::currentTime() { return static_cast<double>(g_get_real_time()) / 1e6; }

namespace {

// The leading decimal number of a version text, or -1.
int leadingNumber(std::string_view text) {
  std::size_t i = 0;
  int value = 0;
  // The value < 100000 guard stops before an int overflow: "1234567" stops after six digits and
  // yields 123456.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000) {
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  return i == 0 ? -1 : value;
}

}  // namespace

int PublicInstallation::osMajor(std::string_view osRelease, std::string_view kernelRelease) {
  // VERSION_ID "22.04" gives 22; without a usable VERSION_ID the kernel release "6.5.0" gives 6,
  // and if neither is usable the result is 0.
  if (auto version = SupportTools::osReleaseField(osRelease, "VERSION_ID")) {
    int major = leadingNumber(*version);
    if (major >= 0) return major;
  }
  int kernel = leadingNumber(kernelRelease);
  return kernel >= 0 ? kernel : 0;
}

int PublicInstallation::osMajor() {
  struct utsname name {};
  // If uname fails the kernel text is empty, so the result is 0 when VERSION_ID is also unusable.
  std::string kernel = uname(&name) == 0 ? name.release : "";
  return osMajor(SupportTools::osRelease(), kernel);
}

Json PublicInstallation::reportBody(const std::string& identity, const std::string& version, const std::string& build,
                                    int osMajor) {
  return Json{{"schema", 1},
              {"installation", identity},
              {"version", version},
              {"build", build},
              {"osMajor", osMajor},
              {"architecture", build::architecture}};
}

}  // namespace mrf
