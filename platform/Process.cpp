#include "platform/Process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/Descriptor.h"
#include "platform/Error.h"

namespace mrf::process {

namespace {

[[noreturn]] void fail(int err, const char* what) {
  PortableError e = posixError(err);
  e.description = std::string(what) + ": " + e.description;
  throw SystemError(std::move(e));
}

// The child replaces its standard streams; what it needs up to the exec must
// lie above them.
Descriptor aboveStandardStreams(int fd) {
  Descriptor copy(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!copy) fail(errno, "cannot start the program");
  return copy;
}

// Only async-signal-safe calls from here to the exec: we fork a process that
// may run other threads.
[[noreturn]] void reportAndExit(int report, int err) {
  while (write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

[[noreturn]] void execChild(int executable, int report, char* const* argv) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Not close-on-exec: when our own standard streams were closed it may land
  // on one of them.
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) reportAndExit(report, errno);
  for (int stream = 0; stream < 3; ++stream) {
    if (dup2(null, stream) < 0) reportAndExit(report, errno);
  }
  // Everything else closes at the exec, the executable's descriptor and the
  // report pipe included; they are still needed until then.
  if (close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) != 0) {
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  execveat(executable, "", argv, environ, AT_EMPTY_PATH);
  reportAndExit(report, errno);
}

}  // namespace

void startDetached(int executable, const std::vector<std::string>& argv) {
  if (argv.empty()) fail(EINVAL, "no program name");
  Descriptor own;
  if (executable >= 0 && executable <= 2) {
    own = aboveStandardStreams(executable);
    executable = own.get();
  }
  std::vector<std::string> copies(argv);
  std::vector<char*> raw;
  for (auto& a : copies) raw.push_back(a.data());
  raw.push_back(nullptr);

  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) fail(errno, "cannot start the program");
  Descriptor reading(pipeEnds[0]);
  Descriptor report(pipeEnds[1]);
  if (report.get() <= 2) report = aboveStandardStreams(report.get());
  const pid_t child = fork();
  if (child < 0) fail(errno, "cannot start the program");
  if (child == 0) {
    // The intermediate child leads the new session and ends at once, so the
    // program is nobody's child of ours and can never take a terminal.
    if (setsid() < 0) reportAndExit(report.get(), errno);
    const pid_t grandchild = fork();
    if (grandchild < 0) reportAndExit(report.get(), errno);
    if (grandchild == 0) execChild(executable, report.get(), raw.data());
    _exit(0);
  }
  report.reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail(errno, "cannot start the program");
  }
  // The pipe reaches end of file when the exec closes the grandchild's end.
  int err = 0;
  ssize_t got = 0;
  while ((got = read(reading.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof err)) fail(err, "cannot start the program");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(ECHILD, "cannot start the program");
}

}  // namespace mrf::process
