/*
 * Moves the process into its own mount and network namespaces, plus a user namespace with a root
 * mapping when it is not root. It then brings loopback up with an extra IPv4 address and
 * bind-mounts generated copies over /etc/hosts and the system trust file. enterPrivateNetwork must
 * run first: it sets the flag that mapHosts checks, and mapHosts later replaces the hosts cover it
 * made. Each cover is written into a throwaway folder from withFolder, mounted, then unlinked, so
 * the folder can be removed while the mount keeps the contents visible. Every step returns an
 * error text, empty on success.
 */
#include "tests/support/PrivateNetwork.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace mrf::test {

namespace {

constexpr const char* trustFile = "/etc/ssl/certs/ca-certificates.crt";

// Joins the step's description with errno's text, so it must be called straight after the failing
// call, before anything else can change errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Reads the count from the "Threads:" line of /proc/self/status; the 8 skips that label's eight
// characters, and atoi skips the whitespace after it. Returns -1 when no such line is found.
int threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// True only when the stream accepted all of `text`; used both for ordinary files and for the
// write-once /proc user-mapping files.
bool writeText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string readText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Mounts `text` over `target`; the copy's name is dropped once mounted.
std::string cover(const std::string& folder, const char* target, const std::string& text) {
  // The copy is named after a hash of the target path, so covers of different targets in one
  // folder get different names.
  const std::string file = folder + "/" + std::to_string(std::hash<std::string>{}(target));
  if (!writeText(file, text)) return failure(std::string("writing the copy of ") + target);
  chmod(file.c_str(), 0644);
  // A bind mount of a file over a file makes the target path show the copy; unlinking the copy's
  // name afterwards leaves the mounted file in place.
  if (mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0) return failure(std::string("mounting over ") + target);
  unlink(file.c_str());
  return {};
}

// Sets lo up and running, since a new network namespace starts with it down, then adds the extra
// IPv4 address under the alias lo:1. The socket serves only as a handle for the interface ioctls.
std::string loopbackUp() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return failure("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(s, SIOCGIFFLAGS, &request) != 0) {
    error = failure("reading the loopback flags");
  } else {
    // Read-modify-write, so any flags already set on lo stay set.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(s, SIOCSIFFLAGS, &request) != 0) error = failure("bringing loopback up");
  }
  // getaddrinfo() with AI_ADDRCONFIG, as GLib's resolver asks, finds no IPv4
  // name while 127.0.0.1 is the only IPv4 address: a second one on loopback.
  if (error.empty()) {
    ifreq alias{};
    std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(0x7f000002);
    if (ioctl(s, SIOCSIFADDR, &alias) != 0) error = failure("adding a loopback address");
  }
  close(s);
  return error;
}

// localhost stays mapped for both IPv4 and IPv6; each given host gets only an IPv4 entry.
std::string hostsText(const std::vector<std::string>& hosts) {
  std::string text = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& host : hosts) text += "127.0.0.1 " + host + "\n";
  return text;
}

// Runs `work` with a fresh folder for the copies, removed afterwards.
std::string withFolder(const std::function<std::string(const std::string&)>& work) {
  // mkdtemp fills in the XXXXXX in place, which is why the name lives in a writable array.
  char folder[] = "/tmp/mrf-network-XXXXXX";
  if (!mkdtemp(folder)) return failure("mkdtemp");
  std::string error = work(folder);
  rmdir(folder);
  return error;
}

// Whether this process is inside (mapHosts works only there).
bool& entered() {
  static bool inside = false;
  return inside;
}

}  // namespace

std::string mapHosts(const std::vector<std::string>& hosts) {
  // Outside, /etc/hosts is the machine's own.
  if (!entered()) return "not in the private network";
  // The cover made on entering goes, so covers never pile up.
  if (umount2("/etc/hosts", MNT_DETACH) != 0) return failure("unmounting /etc/hosts");
  // The new cover is built from `hosts` alone, so names from earlier calls no longer resolve.
  return withFolder([&](const std::string& folder) { return cover(folder, "/etc/hosts", hostsText(hosts)); });
}

std::string enterPrivateNetwork(const std::vector<std::string>& hosts, const std::string& caCertificatePem) {
  // A new mount namespace applies to the calling thread only.
  if (threads() != 1) return "the process already runs " + std::to_string(threads()) + " threads";
  // Read before unshare, because once inside a new user namespace the ids stay unmapped until
  // uid_map is written.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  int flags = CLONE_NEWNS | CLONE_NEWNET;
  // An unprivileged process can create the other namespaces only together with a new user
  // namespace.
  if (uid != 0) flags |= CLONE_NEWUSER;
  if (unshare(flags) != 0) return failure("unshare");
  if (uid != 0) {
    // Maps this user and group to root inside the namespace. setgroups must be denied before an
    // unprivileged process may write gid_map.
    if (!writeText("/proc/self/setgroups", "deny") || !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return failure("mapping the user");
  }
  // Mounts made here stay here.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("making / private");
  // Loopback comes up before any file is covered, so a failure here leaves both files untouched.
  if (auto error = loopbackUp(); !error.empty()) return error;

  const std::string error = withFolder([&](const std::string& folder) {
    std::string problem = cover(folder, "/etc/hosts", hostsText(hosts));
    if (problem.empty()) {
      // The system bundle with the test CA appended. A newline goes between them when the file
      // lacks a final one, so the PEM blocks stay apart.
      std::string trust = readText(trustFile);
      if (!trust.empty() && trust.back() != '\n') trust += '\n';
      problem = cover(folder, trustFile, trust + caCertificatePem);
    }
    return problem;
  });
  // Set only when every step worked, so mapHosts refuses after a partial entry.
  entered() = error.empty();
  return error;
}

}  // namespace mrf::test
