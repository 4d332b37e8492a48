/*
 * Runs a headless weston with the kiosk shell and a test seat module in a temporary folder, and
 * drives it over a line-based Unix socket that the module opens. A request sends one text line and
 * collects answer lines until "ok"; an "error" line, a closed socket or 20 s without "ok" counts
 * as failure. The constructor waits for both the seat socket and the compositor socket and checks
 * one "windows" request. If any of that fails, the seat stays unconnected and every request
 * returns nothing. Clients get the session's runtime folder and display, and endClients and the
 * destructor kill them along with any processes they left behind.
 */
#include "tests/app/WestonSession.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/support/ProcessTable.h"

// The seat module the build made; empty when libweston's development package was missing.
#ifndef MRF_TEST_SEAT_MODULE
#define MRF_TEST_SEAT_MODULE ""
#endif

namespace mrf::apptest {

using namespace std::chrono_literals;

namespace {
const fs::path westonProgram = "/usr/bin/weston";
const std::string socketName = "wayland-mrf";

int connectTo(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL, so a path of that length or longer
  // returns -1 before the copy.
  if (path.string().size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SOCK_CLOEXEC keeps the socket out of programs started by exec, and a failed connect closes it
  // again.
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

bool mounted(const fs::path& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);)
    if (line.find(" " + path.string() + " ") != std::string::npos) return true;
  return false;
}
}  // namespace

std::string WestonSession::unavailable() {
  if (std::string(MRF_TEST_SEAT_MODULE).empty())
    return "the test seat module was not built: libweston's development package (libweston-10-dev) was "
           "missing";
  if (!fs::exists(westonProgram)) return "weston is not installed";
  if (!fs::exists(MRF_TEST_SEAT_MODULE)) return std::string("no seat module at ") + MRF_TEST_SEAT_MODULE;
  // An empty string means the session can run; any other text is the reason to skip.
  return "";
}

WestonSession::WestonSession(Pointer pointer) {
  fs::create_directories(dir_ / "run");
  // Owner-only access is what the XDG runtime folder rules ask for.
  fs::permissions(dir_ / "run", fs::perms::owner_all);
  weston_ = spawn({westonProgram.string(), "--backend=headless-backend.so", "--use-pixman", "--width=1600",
                   "--height=1000", "--shell=kiosk-shell.so", "--no-config", "--socket=" + socketName,
                   std::string("--modules=") + MRF_TEST_SEAT_MODULE},
                  {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                   {"MRF_TEST_SEAT_SOCKET", (dir_ / "seat").string()},
                   {"MRF_TEST_SEAT_POINTER", pointer == Pointer::present ? "1" : "0"}},
                  dir_ / "weston.log");
  // If the spawn failed, no seat is ever connected and every request returns nothing.
  if (weston_ < 0) return;
  // The seat listens once the module is in; the compositor's own socket may come later.
  waitFor(
      [&] {
        // weston exiting ends the wait early instead of letting it run for the full 20 s.
        if (waitpid(weston_, nullptr, WNOHANG) != 0) return true;
        if (seat_ < 0) seat_ = connectTo(dir_ / "seat");
        return seat_ >= 0 && fs::exists(dir_ / "run" / socketName);
      },
      20s);
  // A seat without the compositor's socket, or one that does not answer a "windows" request, is
  // closed. Every later request then fails at once.
  if (seat_ >= 0 && (!fs::exists(dir_ / "run" / socketName) || !request("windows"))) {
    close(seat_);
    seat_ = -1;
  }
}

WestonSession::~WestonSession() {
  if (seat_ >= 0) close(seat_);
  endClients();
  if (weston_ > 0) {
    kill(weston_, SIGTERM);
    // weston gets 10 s to end after SIGTERM.
    if (waitExit(weston_, 10s) < 0) ADD_FAILURE() << "weston did not end on SIGTERM";
  }
  endClients();
  // MNT_DETACH unmounts lazily, so a mount that is still in use does not make the call fail.
  if (mounted(dir_ / "run/doc")) umount2((dir_ / "run/doc").c_str(), MNT_DETACH);
}

void WestonSession::endClients() {
  // All clients are killed first and only then reaped, so no kill waits on another client's exit.
  for (pid_t client : clients_) kill(client, SIGKILL);
  for (pid_t client : clients_) waitpid(client, nullptr, 0);
  clients_.clear();
  // What a client left behind: the application's web processes, the helpers its bus started.
  const auto stragglers = [&] { return test::processesWhoseEnvironmentHolds(dir_.str()); };
  for (pid_t pid : stragglers()) kill(pid, SIGKILL);
  waitFor([&] { return stragglers().empty(); }, 10s);
}

std::map<std::string, std::string> WestonSession::clientEnvironment() const {
  return {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
          {"WAYLAND_DISPLAY", socketName},
          {"GDK_BACKEND", "wayland"}};
}

pid_t WestonSession::launch(const std::vector<std::string>& argv, const fs::path& output) {
  const pid_t pid = spawn(argv, clientEnvironment(), output);
  // Only clients that spawned are tracked for endClients.
  if (pid > 0) clients_.push_back(pid);
  return pid;
}

std::optional<std::vector<std::string>> WestonSession::request(const std::string& line) {
  if (seat_ < 0) return std::nullopt;
  const std::string text = line + "\n";
  // MSG_NOSIGNAL turns a closed seat into an error return instead of SIGPIPE. A short send counts
  // as failure.
  if (send(seat_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
    return std::nullopt;
  std::vector<std::string> answer;
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{seat_, POLLIN, 0};
    // Polling in 100 ms steps lets the deadline be checked while nothing arrives.
    if (poll(&readable, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(seat_, buffer, sizeof buffer);
    // A closed peer (0) or a read error ends the request.
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(n));
    // One read may carry several lines, and one line may be split across reads; pending keeps the
    // unfinished tail. For example, "window 0 0 10 10\nok\n" returns one answer line when the ok
    // arrives.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string got = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (got == "ok") return answer;
      if (got.rfind("error", 0) == 0) return std::nullopt;
      answer.push_back(got);
    }
  }
  return std::nullopt;
}

namespace {
std::vector<Geometry> windowsIn(const std::optional<std::vector<std::string>>& answer) {
  std::vector<Geometry> found;
  for (const std::string& line : answer.value_or(std::vector<std::string>{})) {
    Geometry g;
    // Answer lines that do not have the window form are skipped.
    if (std::sscanf(line.c_str(), "window %d %d %d %d", &g.x, &g.y, &g.width, &g.height) == 4)
      found.push_back(g);
  }
  return found;
}
}  // namespace

std::vector<Geometry> WestonSession::windows() { return windowsIn(request("windows")); }

std::optional<Geometry> WestonSession::windowAt(int x, int y) {
  const auto found = windowsIn(request("pick " + std::to_string(x) + " " + std::to_string(y)));
  // A pick answers with the window under the point first.
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool WestonSession::waitForWindow(std::chrono::milliseconds timeout) {
  return waitFor([&] { return !windows().empty(); }, timeout);
}

bool WestonSession::tap(int x, int y) {
  return request("tap " + std::to_string(x) + " " + std::to_string(y)).has_value();
}

bool WestonSession::point(int x, int y) {
  return request("point " + std::to_string(x) + " " + std::to_string(y)).has_value();
}

bool WestonSession::click() { return request("click").has_value(); }

bool WestonSession::key(int code) { return request("key " + std::to_string(code)).has_value(); }

}  // namespace mrf::apptest
