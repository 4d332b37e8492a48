/*
 * Starts an Xvfb server, and optionally openbox, as child processes and points DISPLAY at the new
 * display. spawn forks each child with its standard streams on /dev/null. Xvfb reports its display
 * number through a pipe. Every child pid is recorded in `children`, and stopChildren terminates
 * them at process exit.
 */
#include "tests/support/gui/PrivateDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace mrf::test {

namespace {

std::vector<pid_t> children;

void stopChildren() {
  // Children are stopped newest first, so the window manager goes before its X server.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    kill(*it, SIGTERM);
    waitpid(*it, nullptr, 0);
  }
  children.clear();
}

pid_t spawn(std::vector<std::string> argv, int keepFd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child is sent SIGTERM if this process dies without reaching stopChildren.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  // Every inherited descriptor up to 255 is closed except `keepFd`, the pipe end Xvfb writes to.
  for (int fd = 3; fd < 256; ++fd) {
    if (fd != keepFd) close(fd);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails.
  _exit(127);
}

bool windowManagerRunning(Display* dpy) {
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A running EWMH window manager puts exactly one window id in this root-window property.
  bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format,
                                  &count, &after, &data) == Success &&
               data && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

bool startPrivateDisplay(bool withWindowManager) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // `-displayfd` makes Xvfb choose a free display number and write it, followed by a newline, to
  // the given descriptor.
  pid_t server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten",
                        "tcp", "-noreset"},
                       fds[1]);
  // The parent closes its write end so the read loop ends once Xvfb exits or finishes writing.
  close(fds[1]);
  children.push_back(server);
  std::atexit(stopChildren);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Each character gets up to 10 s; e.g. "99\n" yields DISPLAY=":99".
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return false;
  const std::string display = ":" + number;
  setenv("DISPLAY", display.c_str(), 1);
  if (!withWindowManager) return true;
  children.push_back(spawn({"openbox", "--sm-disable"}));
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  bool running = false;
  // Polls up to 200 times at 50 ms, about 10 s in all.
  for (int i = 0; i < 200 && !running; ++i) {
    running = windowManagerRunning(dpy);
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(dpy);
  return running;
}

}  // namespace mrf::test
