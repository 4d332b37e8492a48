// Validation of a release archive with 10,000 entries by the archive reader,
// side by side with `unzip -l` on the same file, in the same run.
#include "update/UpdateArchive.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Appends v as 16 bits, low byte first.
void add16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
// Appends v as 32 bits, low byte first.
void add32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A stored-entry archive: one bundle folder with `count` - 1 small files spread over folders.
std::string buildArchive(int count) {
  // out receives each entry's local header followed by its name and data. central collects the
  // matching directory records, which are appended after every entry so each can record where its
  // local header starts.
  std::string out, central;
  auto entry = [&](const std::string& name, const std::string& data, std::uint32_t mode) {
    // Takes the CRC-32 of the data with zlib, starting from the initial value crc32 returns for no
    // input.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Captured before the header is written, so it points at the header itself.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    add32(out, 0x04034b50); add16(out, 20); add16(out, 0); add16(out, 0); add16(out, 0); add16(out, 0x21);
    // Compressed and uncompressed sizes are written equal because the data is stored as is.
    add32(out, crc); add32(out, static_cast<std::uint32_t>(data.size())); add32(out, static_cast<std::uint32_t>(data.size()));
    add16(out, static_cast<std::uint16_t>(name.size())); add16(out, 0);
    out += name;
    out += data;
    add32(central, 0x02014b50); add16(central, 0x031E); add16(central, 20); add16(central, 0); add16(central, 0);
    add16(central, 0); add16(central, 0x21); add32(central, crc); add32(central, static_cast<std::uint32_t>(data.size()));
    add32(central, static_cast<std::uint32_t>(data.size())); add16(central, static_cast<std::uint16_t>(name.size()));
    add16(central, 0); add16(central, 0); add16(central, 0); add16(central, 0); add32(central, mode << 16);
    add32(central, offset);
    central += name;
  };
  // The first entry is the top folder itself, with empty data.
  entry("Marrowfinch.app/", "", 040755);
  for (int i = 1; i < count; ++i) {
    // i % 50 spreads files over folders part0 to part49. For example, i = 51 gives
    // part1/file-51.js.
    entry("Marrowfinch.app/Contents/Resources/Web/part" + std::to_string(i % 50) + "/file-" + std::to_string(i) + ".js",
          "console.log(" + std::to_string(i) + ");\n", 0100644);
  }
  std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  // Both entry counts are written as 16 bits, so count must stay at or below 65,535; 10,000 fits.
  add32(out, 0x06054b50); add16(out, 0); add16(out, 0); add16(out, static_cast<std::uint16_t>(count));
  add16(out, static_cast<std::uint16_t>(count)); add32(out, static_cast<std::uint32_t>(central.size()));
  add32(out, centralOffset); add16(out, 0);
  return out;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("mrf-bench-zip-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "release.zip";
  {
    // The inner scope closes the stream, so every byte is on disk before the file is mapped.
    std::ofstream out(file, std::ios::binary);
    std::string bytes = buildArchive(10000);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  constexpr int runs = 20;
  double fastest = 1e9;
  std::size_t entries = 0;
  // Each run maps and validates from scratch, so the best time includes mapping. entries keeps the
  // count from the last run.
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    mrf::MappedArchive mapped(file);
    auto layout = mrf::UpdateArchive::validate(mapped.bytes());
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    entries = layout.entries.size();
  }
  std::printf("archive: %zu entries, %ju bytes; best of %d runs\n", entries,
              static_cast<std::uintmax_t>(fs::file_size(file)), runs);
  std::printf("UpdateArchive::validate (mapped)  %.2f ms\n", fastest * 1e3);

  // command -v exits with status 0 only when unzip is found on the path.
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) {
    std::printf("unzip is not installed: comparison skipped. Add unzip to scripts/deps to compare.\n");
  } else {
    double tool = 1e9;
    const std::string command = "unzip -l '" + file.string() + "' >/dev/null";
    for (int i = 0; i < runs; ++i) {
      auto start = Clock::now();
      // The first failing run ends the loop, and tool keeps the best time from the runs before it.
      if (std::system(command.c_str()) != 0) {
        std::printf("unzip -l failed on the archive\n");
        break;
      }
      tool = std::min(tool, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("unzip -l                          %.2f ms (process start included)\n", tool * 1e3);
    std::printf("ratio validate / unzip -l: %.3f\n", fastest / tool);
  }
  fs::remove_all(dir);
  return 0;
}
