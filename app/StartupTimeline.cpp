/*
 * Logs start-up timing at debug level. begin() sets the shared origin and reports how long after
 * exec main() was entered. Each mark() reports the time since that origin and since the previous
 * mark, then moves the previous mark forward, so begin() must run first.
 */
#include "app/StartupTimeline.h"

#include <glib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

namespace mrf::startuptime {

namespace {

gint64 origin = 0;
gint64 previous = 0;

bool enabled() { return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "Marrowfinch"); }

// Milliseconds from exec to now, at the kernel's tick resolution; -1 when unknown.
double sinceExec() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The command name may hold spaces or parentheses, so fields are counted from the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  // Field 22 (starttime) is the 20th after the command name.
  std::size_t at = close + 2;
  for (int field = 3; field < 22 && at != std::string::npos; ++field) at = line.find(' ', at) + 1;
  // When a space is missing, find returns npos and npos + 1 wraps to 0.
  if (at == 0 || at == std::string::npos) return -1;
  const double startTicks = std::stod(line.substr(at, line.find(' ', at) - at));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  // starttime counts clock ticks since boot: 250 ticks at 100 ticks per second is 2500 ms.
  return nowMs - startTicks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

void begin() {
  // previous starts at origin, so the first mark's step time equals its elapsed time.
  origin = previous = g_get_monotonic_time();
  if (!enabled()) return;
  g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE",
                   "Marrowfinch start-up: main entered about %.0f ms after exec (monotonic %" G_GINT64_FORMAT " us)",
                   sinceExec(), origin);
}

void mark(const char* step) {
  if (!enabled()) return;
  const gint64 now = g_get_monotonic_time();
  g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE",
                   "Marrowfinch start-up: %s at %.1f ms (+%.1f ms, monotonic %" G_GINT64_FORMAT " us)", step,
                   static_cast<double>(now - origin) / 1e3, static_cast<double>(now - previous) / 1e3, now);
  previous = now;
}

}  // namespace mrf::startuptime
