// The update helper as the tests run it: the shipped entry type with the
// test's release key, a session routed to the loopback feed, a shorter wait,
// and an observer that stops or kills the process at a chosen install step.
// Configured through its environment; the shipped program reads none of this.
#include "helper/UpdateHelper.h"
#include "tests/support/TestSession.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  mrf::UpdateHelperOptions options;
  options.feedKey = env("MRF_TEST_FEED_KEY");
  if (!env("MRF_TEST_WAIT_SECONDS").empty()) options.waitSeconds = std::stod(env("MRF_TEST_WAIT_SECONDS"));
  GTlsDatabase* database = nullptr;
  if (!env("MRF_TEST_CA_FILE").empty()) database = g_tls_file_database_new(env("MRF_TEST_CA_FILE").c_str(), nullptr);
  const auto port = static_cast<std::uint16_t>(std::atoi(env("MRF_TEST_FEED_PORT").c_str()));
  options.session = [database, port]() -> SoupSession* {
    return mrf::test::makeRoutedSession(port, database).release();
  };
  const std::string dieAt = env("MRF_TEST_DIE_AT");
  const std::string stopAt = env("MRF_TEST_STOP_AT");
  options.observer = [dieAt, stopAt](mrf::InstallStep step) {
    if (dieAt == mrf::caseName(step)) kill(getpid(), SIGKILL);
    if (stopAt == mrf::caseName(step)) kill(getpid(), SIGSTOP);
  };
  const int status = mrf::UpdateHelper(options).main(std::vector<std::string>(argv, argv + argc));
  if (database) g_object_unref(database);
  return status;
}
