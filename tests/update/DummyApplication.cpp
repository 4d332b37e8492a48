// Plays the application inside fixture bundles: "--version" prints the
// version of the bundle it runs from, "--run-for <s>" lives that long,
// "--forever" until killed, "--mark <file> <args…>" writes to <file> what
// it was started with (session, open descriptors, standard input, arguments).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--version") {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    std::ifstream in(exe.parent_path().parent_path() / "Resources/Web/app-metadata.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto key = text.find("\"version\":\"");
    if (key == std::string::npos) return 1;
    const auto start = key + 11;
    std::printf("%s\n", text.substr(start, text.find('"', start) - start).c_str());
    return 0;
  }
  if (mode == "--run-for" && argc > 2) {
    sleep(static_cast<unsigned>(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "--mark" && argc > 2) {
    std::string report = "ran\nsid " + std::to_string(getsid(0)) + "\nfds";
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (dirent* d = readdir(dir)) {
        if (d->d_name[0] == '.' || std::atoi(d->d_name) == dirfd(dir)) continue;
        report += std::string(" ") + d->d_name;
      }
      closedir(dir);
    }
    std::error_code ec;
    report += "\nstdin " + std::filesystem::read_symlink("/proc/self/fd/0", ec).string() + "\nargs";
    for (int i = 3; i < argc; ++i) report += std::string(" ") + argv[i];
    report += "\n";
    const std::string file = argv[2];
    {
      std::ofstream out(file + ".part");
      out << report;
    }
    std::filesystem::rename(file + ".part", file, ec);
    return 0;
  }
  if (mode == "--forever") {
    while (true) pause();
  }
  return 0;
}
