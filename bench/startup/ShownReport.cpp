#include "bench/startup/ShownReport.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace mrf::bench {
namespace {

struct Pending {
  std::function<void()> quit;
  gulong handler = 0;
  GdkFrameClock* clock = nullptr;
};

void afterPaint(GdkFrameClock* clock, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  g_signal_handler_disconnect(clock, pending->handler);
  std::printf("MRF_SHOWN %ld %ld\n", residentTreeKiB(), residentKiB(getpid()));
  std::fflush(stdout);
  auto quit = std::move(pending->quit);
  delete pending;
  quit();
}

}  // namespace

long residentKiB(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    std::string skip;
    std::getline(status, skip);
  }
  return 0;
}

long residentTreeKiB() {
  std::map<long, long> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    long ppid;
    rest >> state >> ppid;
    parent[std::stol(name)] = ppid;
  }
  std::set<long> tree{static_cast<long>(getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
  }
  long total = 0;
  for (long pid : tree) total += residentKiB(pid);
  return total;
}

void reportWhenPainted(GtkWidget* view, std::function<void()> quit) {
  auto* pending = new Pending{std::move(quit)};
  gtk_widget_add_tick_callback(
      view,
      +[](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(afterPaint), p);
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);
}

}  // namespace mrf::bench
