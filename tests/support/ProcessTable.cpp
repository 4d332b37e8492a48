/*
 * Lists processes by scanning /proc for all-digit entries and parsing each one's stat line. It
 * finds processes by searching each one's raw environ bytes. Entries that vanish or cannot be read
 * while scanning are skipped.
 */
#include "tests/support/ProcessTable.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mrf::test {

std::vector<ProcessEntry> processTable() {
  std::vector<ProcessEntry> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Only all-digit entries are processes; others such as self are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name may hold spaces and parentheses: it ends at the last ')'.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    // The state and parent pid follow ") ". For example, "1234 (my (app)) S 1 ..." gives the name
    // "my (app)", state 'S' and parent 1.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    if (!(rest >> state >> parent)) continue;
    out.push_back({static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent), state,
                   line.substr(open + 1, close - open - 1)});
  }
  return out;
}

std::vector<pid_t> processesWhoseEnvironmentHolds(const std::string& text) {
  std::vector<pid_t> out;
  for (const ProcessEntry& process : processTable()) {
    std::ifstream environment("/proc/" + std::to_string(process.pid) + "/environ");
    const std::string entries{std::istreambuf_iterator<char>(environment), {}};
    // Zombies are left out even when their environment matches. An environ that cannot be opened
    // reads as empty and never matches.
    if (process.state != 'Z' && entries.find(text) != std::string::npos) out.push_back(process.pid);
  }
  return out;
}

}  // namespace mrf::test
