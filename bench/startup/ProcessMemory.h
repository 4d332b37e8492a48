#pragma once
// Resident memory of processes, read from /proc.
#include <sys/types.h>

#include <string>
#include <vector>

namespace mrf::bench {

// VmRSS (KiB) of one process; 0 when it is gone.
long residentKiB(pid_t pid);
// Summed VmRSS (KiB) of `root` and every process below it (the web and network processes).
long residentTreeKiB(pid_t root);

struct ResidentProcess {
  pid_t pid;
  std::string name;  // the kernel's short name (comm)
  long kib;
};
// `root` and every process below it, each with its VmRSS, in pid order.
std::vector<ResidentProcess> residentTree(pid_t root);
// "Name 12.3, Name 45.6" in MiB: where a tree's memory is.
std::string describe(const std::vector<ResidentProcess>& tree);

}  // namespace mrf::bench
