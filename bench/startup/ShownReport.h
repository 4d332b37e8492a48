#pragma once
// Benchmark builds only: once `view` has painted a frame, writes
// "MRF_SHOWN <resident KiB of this process and all its descendants> <resident
// KiB of this process alone>" to standard output and calls `quit`.
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace mrf::bench {

void reportWhenPainted(GtkWidget* view, std::function<void()> quit);
// Summed VmRSS (KiB) of this process and every process below it (the web and network processes).
long residentTreeKiB();

}  // namespace mrf::bench
