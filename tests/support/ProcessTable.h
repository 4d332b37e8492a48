#pragma once
// The processes of this machine as /proc lists them, for tests and
// benchmarks that look at the application's children from outside.
#include <sys/types.h>

#include <string>
#include <vector>

namespace mrf::test {

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  char state;        // 'R', 'S', 'Z', ...
  std::string name;  // the kernel's short name (comm), at most 15 characters
};

// Every process that could be read, in no particular order.
std::vector<ProcessEntry> processTable();

// The processes whose environment holds `text` (a test's private folder, say),
// however they came to be: helpers a bus started for a client outlive it.
std::vector<pid_t> processesWhoseEnvironmentHolds(const std::string& text);

}  // namespace mrf::test
