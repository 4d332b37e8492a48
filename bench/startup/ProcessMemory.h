#pragma once
// Resident memory of processes, read from /proc.
#include <sys/types.h>

namespace mrf::bench {

// VmRSS (KiB) of one process; 0 when it is gone.
long residentKiB(pid_t pid);
// Summed VmRSS (KiB) of `root` and every process below it (the web and network processes).
long residentTreeKiB(pid_t root);

}  // namespace mrf::bench
