// Cold start of the bundle to the local home page shown, side by side with the
// floor (a bare GTK window with one WebKitWebView loading the same page through
// a custom scheme), in one run: alternating runs with a fresh HOME each, median
// wall time from exec to the first painted frame after the load, and the
// resident memory of the UI, web and network processes at that moment.
// Needs a display: xvfb-run -a build/bench/startup/bench_coldstart [runs]
#include "platform/Files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
  double ms = 0;
  long kib = 0;
  bool ok = false;
};

Sample runOnce(const std::vector<std::string>& argv) {
  char scratch[] = "/tmp/mrf-coldstart-XXXXXX";
  Sample sample;
  if (!mkdtemp(scratch)) return sample;
  const std::string base = scratch;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        entry.rfind("XDG_CACHE_HOME=", 0) == 0 || entry.rfind("G_MESSAGES_DEBUG=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  for (const char* sub : {"home", "data", "config", "cache"}) fs::create_directories(base + "/" + sub);
  env.push_back("HOME=" + base + "/home");
  env.push_back("XDG_DATA_HOME=" + base + "/data");
  env.push_back("XDG_CONFIG_HOME=" + base + "/config");
  env.push_back("XDG_CACHE_HOME=" + base + "/cache");
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = argv;
  for (auto& a : argText) args.push_back(a.data());
  args.push_back(nullptr);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return sample;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned == 0) {
    std::string output;
    char buffer[256];
    ssize_t n;
    auto reported = [&] {
      auto at = output.find("MRF_SHOWN ");
      return at != std::string::npos && output.find('\n', at) != std::string::npos;
    };
    while (!reported() && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    const auto shown = std::chrono::steady_clock::now();
    long kib = 0;
    if (reported() && std::sscanf(output.c_str() + output.find("MRF_SHOWN "), "MRF_SHOWN %ld", &kib) == 1) {
      sample.ok = true;
      sample.kib = kib;
      sample.ms = std::chrono::duration<double, std::milli>(shown - start).count();
    }
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  close(pipeFds[0]);
  // The web and network processes may still be leaving files behind for a moment.
  std::error_code ec;
  for (int i = 0; i < 20 && (fs::remove_all(base, ec), ec); ++i) usleep(100000);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path here = mrf::files::executablePath().parent_path();
  const fs::path app = here / "Marrowfinch.app/Contents/MacOS/Marrowfinch";
  const fs::path floor = here / "bench_startup_floor";
  const std::string web = (here / "Marrowfinch.app/Contents/Resources/Web").string();

  std::vector<double> appMs, appKiB, floorMs, floorKiB;
  runOnce({app.string()});  // warms the disk cache for both; not counted
  runOnce({floor.string(), web});
  for (int i = 0; i < runs; ++i) {
    Sample a = runOnce({app.string()});
    Sample f = runOnce({floor.string(), web});
    if (!a.ok || !f.ok) {
      std::fprintf(stderr, "run %d failed (application %s, floor %s)\n", i, a.ok ? "ok" : "no report", f.ok ? "ok" : "no report");
      return 1;
    }
    appMs.push_back(a.ms);
    appKiB.push_back(static_cast<double>(a.kib));
    floorMs.push_back(f.ms);
    floorKiB.push_back(static_cast<double>(f.kib));
  }
  const double tA = median(appMs), tF = median(floorMs), mA = median(appKiB), mF = median(floorKiB);
  std::printf("cold start to the local home page shown, median of %d runs\n", runs);
  std::printf("  Marrowfinch bundle   %8.1f ms   %8.1f MiB (UI + web + network processes)\n", tA, mA / 1024);
  std::printf("  bare GTK + WebKit    %8.1f ms   %8.1f MiB\n", tF, mF / 1024);
  std::printf("  ratio                %8.3fx      %8.3fx   (targets 1.15x time, 1.1x memory)\n", tA / tF, mA / mF);
  return 0;
}
