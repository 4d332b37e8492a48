// SHA-256 of a 256 MiB file through the archive download's hasher (256 KiB
// pieces into crypto::Sha256, as the transfer feeds it), side by side with
// `openssl dgst -sha256` and `sha256sum` on the same file, in the same run.
#include "platform/Crypto.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Length of the interval from a to b in fractional seconds, where b is the later point.
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Returns the peak resident set size of this process so far. The peak never falls, so the
// before/after difference in main can only show growth during the hashed runs.
long maxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads the file in 256 KiB pieces into a single Sha256 and returns the hex digest. A file that
// cannot be opened yields an empty string, which main counts as a mismatch. A read error ends the
// loop the same way end of file does.
std::string hashWithDownloadHasher(const std::string& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  mrf::crypto::Sha256 hasher;
  // The 262144-byte buffer is reused for every read, so memory use stays flat however large the
  // file is.
  std::string buffer(262144, '\0');
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) hasher.update(buffer.data(), static_cast<std::size_t>(n));
  close(fd);
  return mrf::crypto::hex(hasher.finish());
}

// Runs a tool and returns the first 64 hex digits it printed.
std::string runTool(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  // Finds the first run of exactly 64 hex digits. For sha256sum's "<digest>  path" output, the
  // match is at i = 0. A run of any other length is skipped whole by moving i to the run's end.
  for (std::size_t i = 0; i + 64 <= out.size(); ++i) {
    std::size_t j = i;
    while (j < out.size() && std::isxdigit(static_cast<unsigned char>(out[j]))) ++j;
    if (j - i == 64) return out.substr(i, 64);
    i = j;
  }
  return {};
}

template <typename F>
double best(F&& f, std::string& digest, int runs = 3) {
  double fastest = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    digest = f();
    fastest = std::min(fastest, seconds(start, Clock::now()));
  }
  return fastest;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // The pid in the folder name keeps concurrent runs from sharing a file.
  const fs::path dir = fs::temp_directory_path() / ("mrf-bench-sha256-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "archive.bin").string();
  // 256 << 20 = 268,435,456 bytes, which is why the MiB/s lines below divide 256 by the time.
  constexpr std::size_t size = 256u << 20;
  {
    // The fixed seed writes the same bytes on every run. Each 1 MiB block takes 131,072 64-bit
    // values and is written 256 times.
    std::mt19937_64 random(42);
    std::string block(1 << 20, '\0');
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return 1;
    for (std::size_t written = 0; written < size; written += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        std::uint64_t v = random();
        std::memcpy(block.data() + i, &v, 8);
      }
      std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
  }
  // Warm the page cache so every contender reads from memory.
  std::string digest;
  // The digest is discarded; only the page-cache warming matters here.
  hashWithDownloadHasher(file);

  // These RSS readings bracket only the in-process hasher runs, so the external tools below do not
  // affect the growth figure.
  const long rssBefore = maxRssKiB();
  std::string ours, openssl, coreutils;
  const double tOurs = best([&] { return hashWithDownloadHasher(file); }, ours);
  const long rssAfter = maxRssKiB();
  // The path is single-quoted for the shell that popen starts.
  const double tOpenssl = best([&] { return runTool("openssl dgst -sha256 '" + file + "'"); }, openssl);
  const double tSum = best([&] { return runTool("sha256sum '" + file + "'"); }, coreutils);

  std::printf("file: 256 MiB, best of 3 runs each\n");
  std::printf("download hasher   %.3f s  %.0f MiB/s  %s\n", tOurs, 256 / tOurs, ours.c_str());
  std::printf("openssl dgst      %.3f s  %.0f MiB/s  %s\n", tOpenssl, 256 / tOpenssl, openssl.c_str());
  std::printf("sha256sum         %.3f s  %.0f MiB/s  %s\n", tSum, 256 / tSum, coreutils.c_str());
  std::printf("ratio hasher / openssl dgst: %.3f (target <= 1.1)\n", tOurs / tOpenssl);
  std::printf("ratio hasher / sha256sum:    %.3f\n", tOurs / tSum);
  std::printf("max RSS before %ld KiB, after %ld KiB (growth %ld KiB for 256 MiB hashed)\n", rssBefore, rssAfter,
              rssAfter - rssBefore);
  // An empty digest from the in-process hasher counts as failure even if the tools also printed
  // nothing. Failure sets exit status 1.
  const bool same = !ours.empty() && ours == openssl && ours == coreutils;
  std::printf("digests agree: %s\n", same ? "yes" : "NO");
  fs::remove_all(dir);
  return same ? 0 : 1;
}
