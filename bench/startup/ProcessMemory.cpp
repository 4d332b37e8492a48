/*
 * Measures resident memory by reading VmRSS from /proc/<pid>/status, for one process or for a
 * process and all its descendants. residentTree snapshots the process table, grows a pid set from
 * the root until a full pass adds no child, then reads each member's VmRSS, dropping any that read
 * 0. residentTreeKiB sums that list, and describe turns it into a line of names with MiB.
 */
#include "bench/startup/ProcessMemory.h"

#include "tests/support/ProcessTable.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace mrf::bench {

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    std::string skip;
    // Drops the rest of the line, so the next read gets the next line's key.
    std::getline(status, skip);
  }
  return 0;
}

std::vector<ResidentProcess> residentTree(pid_t root) {
  std::map<long, long> parent;
  std::map<long, std::string> names;
  for (const auto& process : test::processTable()) {
    parent[process.pid] = process.parent;
    names[process.pid] = process.name;
  }
  std::set<long> tree{static_cast<long>(root)};
  // Repeats until a full pass adds nothing, so a child is found even when it is visited before its
  // parent joins the set.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
  }
  std::vector<ResidentProcess> out;
  for (long pid : tree) {
    const long kib = residentKiB(static_cast<pid_t>(pid));
    if (kib > 0) out.push_back({static_cast<pid_t>(pid), names[pid], kib});
  }
  return out;
}

long residentTreeKiB(pid_t root) {
  long total = 0;
  for (const auto& process : residentTree(root)) total += process.kib;
  return total;
}

std::string describe(const std::vector<ResidentProcess>& tree) {
  std::string out;
  char part[96];
  for (const auto& process : tree) {
    // For example, 12595 KiB / 1024 prints as 12.3; longer text is cut at the buffer's 96 bytes.
    std::snprintf(part, sizeof part, "%s%s %.1f", out.empty() ? "" : ", ", process.name.c_str(), process.kib / 1024.0);
    out += part;
  }
  return out;
}

}  // namespace mrf::bench
