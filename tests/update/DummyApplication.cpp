// Plays the application inside fixture bundles: "--version" prints the
// version of the bundle it runs from, "--run-for <s>" lives that long,
// "--forever" until killed.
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
  if (mode == "--forever") {
    while (true) pause();
  }
  return 0;
}
