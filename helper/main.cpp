// MarrowfinchUpdater --job <job directory> <process id of the application>
#include "helper/UpdateHelper.h"

#include <signal.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Started with its output on the null device; a closed pipe must not end it mid-install.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv, argv + argc);
  return mrf::UpdateHelper().main(arguments);
}
