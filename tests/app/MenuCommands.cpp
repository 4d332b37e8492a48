#include "tests/app/MenuCommands.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace mrf::apptest {

namespace {
const std::string commandLine = "Marrowfinch menu command: ";
}

std::vector<std::string> menuCommands(const std::string& log) {
  std::istringstream in(log);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(commandLine);
    if (at != std::string::npos) out.push_back(line.substr(at + commandLine.size()));
  }
  return out;
}

BusyCores::BusyCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const pid_t parent = getpid();
  for (int i = 0; i < cores; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Killed with the test process, also when a time-out or a crash ends
      // it before the destructor runs; the signal stays set across exec.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) spinning_.push_back(pid);
  }
}

BusyCores::~BusyCores() {
  for (pid_t pid : spinning_) kill(pid, SIGKILL);
  for (pid_t pid : spinning_) waitpid(pid, nullptr, 0);
}

}  // namespace mrf::apptest
