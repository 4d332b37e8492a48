// Sealing and verifying a whole application bundle with platform/CodeSeal,
// side by side with `sha256sum` over the same files in the same run.
//
//   bench_code_seal [bundle]
//
// With a bundle (e.g. build/Marrowfinch.app) a copy of it is sealed, so the
// original keeps its own seal. Without one, a fixture of an application's
// size is made: a 48 MiB executable, an 8 MiB helper, and 600 resource
// files of 1 to 64 KiB. Every measurement is the best of five, page cache warm.
#include "platform/CodeSeal.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double best(const std::function<void()>& run, int rounds = 5) {
  double fastest = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto a = Clock::now();
    run();
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - a).count());
  }
  return fastest;
}

void randomFile(const fs::path& file, std::size_t size, std::mt19937_64& random, fs::perms mode) {
  fs::create_directories(file.parent_path());
  std::string data(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto v = random();
    std::memcpy(&data[i], &v, 8);
  }
  std::ofstream(file, std::ios::binary) << data;
  fs::permissions(file, mode);
}

void makeFixture(const fs::path& bundle) {
  std::mt19937_64 random(7);
  randomFile(bundle / "Contents/MacOS/Marrowfinch", 48u << 20, random, fs::perms(0755));
  randomFile(bundle / "Contents/Helpers/MarrowfinchUpdater", 8u << 20, random, fs::perms(0755));
  randomFile(bundle / "Contents/Info.plist", 1200, random, fs::perms(0644));
  for (int i = 0; i < 600; ++i) {
    const std::size_t size = 1024 + random() % (63 * 1024);
    const fs::path folder = i < 40 ? "Contents/Resources/icons" : "Contents/Resources/Web/" + std::to_string(i % 12);
    randomFile(bundle / folder / ("file-" + std::to_string(i)), size, random, fs::perms(0644));
  }
}

}  // namespace

int main(int argc, char** argv) {
  char scratchTemplate[] = "/tmp/mrf-bench-seal-XXXXXX";
  const fs::path scratch = mkdtemp(scratchTemplate);
  const fs::path bundle = scratch / "Marrowfinch.app";
  if (argc > 1) {
    fs::copy(argv[1], bundle, fs::copy_options::recursive);
  } else {
    makeFixture(bundle);
  }
  const mrf::SealSigner signer = mrf::SealSigner::generate();
  mrf::CodeSeal::sealBundle(bundle, signer);  // trailers in place, so every later run sees the same bytes

  // The same files for sha256sum: everything the seal lists.
  const fs::path list = scratch / "files";
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  {
    std::ofstream out(list, std::ios::binary);
    for (auto& e : fs::recursive_directory_iterator(bundle / "Contents")) {
      if (!e.is_regular_file() || e.path().filename() == "seal.json") continue;
      out << e.path().string() << '\0';
      bytes += e.file_size();
      ++files;
    }
  }
  const std::string sha256sum = "xargs -0 -a '" + list.string() + "' sha256sum > /dev/null";
  if (std::system(sha256sum.c_str()) != 0) {  // warms the page cache too
    std::fprintf(stderr, "sha256sum failed\n");
    return 1;
  }

  const double tool = best([&] { (void)!std::system(sha256sum.c_str()); });
  const double seal = best([&] { mrf::CodeSeal::sealBundle(bundle, signer); });
  bool ok = true;
  const double verify = best([&] { ok = ok && mrf::CodeSeal::verifyBundle(bundle, signer.publicKey()).ok(); });

  std::printf("bundle: %zu files, %.1f MiB%s\n", files, static_cast<double>(bytes) / (1 << 20),
              argc > 1 ? "" : " (fixture)");
  std::printf("sha256sum over the same files: %8.1f ms\n", tool * 1e3);
  std::printf("seal   (trailers + listing):   %8.1f ms   ratio %.2fx\n", seal * 1e3, seal / tool);
  std::printf("verify (--verify --deep):      %8.1f ms   ratio %.2fx  %s\n", verify * 1e3, verify / tool,
              ok ? "verified" : "FAILED");
  fs::remove_all(scratch);
  return ok ? 0 : 1;
}
