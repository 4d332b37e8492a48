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

}  // namespace mrf::test
