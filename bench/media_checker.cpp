// Checks 1 GiB media files the way a finished download is checked and
// compares the time with `cat file >/dev/null` on the same file in the same
// run. The files are sparse: every header is real and at its real place, the
// payloads are holes. Prints time, the ratio to cat, bytes read through the
// checker's preads and the peak resident memory.
//
//   bench_media_checker [folder]   (default: $TMPDIR or /tmp)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "downloads/MediaFileValidator.h"

namespace {

namespace fs = std::filesystem;
// Sizes are built from shifts, so 1 GiB is 1073741824 and 1 MiB is 1048576.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Writes the low bytes of value, most significant first: be(512, 4) gives 00 00 02 00.
std::string be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The 4-byte size counts the 8-byte header too: a 24-byte ftyp payload gives a 32-byte box.
std::string box(const std::string& type, const std::string& payload) { return be(8 + payload.size(), 4) + type + payload; }

// EBML helpers.
std::string vint(std::uint64_t size, int length) { return be((std::uint64_t{1} << (7 * length)) | size, length); }
// The size is always written in 8 bytes: vint sets the marker bit at 7*length, so vint(5, 8) is 01
// 00 00 00 00 00 00 05.
std::string el(std::uint64_t id, int idLength, const std::string& payload) {
  return be(id, idLength) + vint(payload.size(), 8) + payload;
}
// Only the ID and the size of an element whose payload is written later, or left as a hole.
std::string elHeader(std::uint64_t id, int idLength, std::uint64_t payloadSize) {
  return be(id, idLength) + vint(payloadSize, 8);
}

// Writes at a tracked offset with pwrite; hole only moves the offset, so skipped ranges are never
// written and stay unallocated.
class SparseWriter {
 public:
  explicit SparseWriter(const fs::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot create " + path.string());
  }
  ~SparseWriter() { ::close(fd_); }
  void put(const std::string& bytes) {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset_)) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("write failed");
    offset_ += bytes.size();
  }
  void hole(std::uint64_t bytes) { offset_ += bytes; }
  std::uint64_t offset() const { return offset_; }
  // The truncate sets the file length to the offset, so a trailing hole still counts toward the
  // size; without it the file would end at the last written byte.
  void finish() {
    if (::ftruncate(fd_, static_cast<off_t>(offset_)) != 0) throw std::runtime_error("truncate failed");
  }

 private:
  fs::path path_;
  int fd_;
  std::uint64_t offset_ = 0;
};

// Sample tables of a real size: the walk must skip them as well.
std::string track(std::uint32_t samples) {
  // 4 bytes per sample in stsz and 8 per chunk in co64: track(60000) carries about 720 KB of
  // tables and track(40000) about 480 KB.
  std::string stsz = box("stsz", be(0, 4) + be(0, 4) + be(samples, 4) + std::string(4 * samples, '\x01'));
  std::string stco = box("co64", be(0, 4) + be(samples, 4) + std::string(8 * samples, '\x02'));
  std::string stbl = box("stbl", box("stsd", std::string(100, '\0')) + box("stts", std::string(24, '\0')) + stsz + stco);
  return box("trak", box("tkhd", std::string(84, '\0')) +
                         box("mdia", box("mdhd", std::string(24, '\0')) + box("minf", stbl)));
}

void makeMp4MoovAtEnd(const fs::path& path) {
  SparseWriter w(path);
  w.put(box("ftyp", "isom" + be(512, 4) + "isomiso2avc1mp41"));
  const std::uint64_t payload = GiB - 2 * MiB;
  // A size field of 1 says that a 64-bit size follows, which makes a 16-byte header; mdat then
  // spans 16 + (1 GiB - 2 MiB) bytes, almost all of it a hole.
  w.put(be(1, 4) + "mdat" + be(16 + payload, 8));
  w.hole(payload);
  // moov comes after the payload, so the walk has to cross the whole mdat to find it.
  w.put(box("moov", box("mvhd", std::string(100, '\0')) + track(60000) + track(40000)));
  w.finish();
}

void makeMp4Fragmented(const fs::path& path) {
  SparseWriter w(path);
  w.put(box("ftyp", "iso6" + be(512, 4) + "iso6dash"));
  w.put(box("moov", box("mvhd", std::string(100, '\0')) + track(0) +
                        box("mvex", box("trex", std::string(24, '\0')))));
  const std::uint64_t fragment = 2 * MiB;
  // Each pass writes a 544-byte moof and a 2 MiB mdat after 512 bytes of ftyp and moov; the loop
  // stops when one more mdat would reach 1 GiB, after 511 fragments.
  while (w.offset() + fragment < GiB) {
    w.put(box("moof", box("mfhd", be(0, 4) + be(1, 4)) +
                          box("traf", box("tfhd", std::string(8, '\0')) + box("trun", std::string(8 + 60 * 8, '\3')))));
    const std::uint64_t payload = fragment - 8;
    w.put(be(8 + payload, 4) + "mdat");
    w.hole(payload);
  }
  w.put(box("mfra", box("mfro", std::string(8, '\0'))));
  w.finish();
}

void makeWebm(const fs::path& path) {
  SparseWriter w(path);
  w.put(el(0x1A45DFA3, 4, el(0x4286, 2, be(1, 1)) + el(0x4282, 2, "webm") + el(0x4287, 2, be(4, 1))));
  const std::uint64_t clusterSize = 4 * MiB;
  const std::uint64_t blockSize = 64 * 1024;
  // 1 GiB / 4 MiB - 1 gives 255 clusters, and (4 MiB - 64) / 65549 gives 63 blocks per cluster.
  const int clusters = static_cast<int>(GiB / clusterSize) - 1;
  const int blocksPerCluster = static_cast<int>((clusterSize - 64) / (blockSize + 9 + 4));
  std::string head = el(0x114D9B74, 4, std::string(40, '\0')) + el(0x1549A966, 4, el(0x2AD7B1, 3, be(1000000, 3))) +
                     el(0x1654AE6B, 4, el(0xAE, 1, el(0xD7, 1, be(1, 1)) + el(0x83, 1, be(1, 1)) +
                                                      el(0x86, 1, "V_VP9") + std::string(64, '\0')));
  // Every cluster: Timecode, then SimpleBlocks whose payloads are holes.
  const std::string timecode = el(0xE7, 1, be(0, 2));
  // A one-byte ID, an 8-byte size and the block payload: 65545 bytes for a 64 KiB block.
  const std::uint64_t blockElement = 1 + 8 + blockSize;
  const std::uint64_t clusterPayload = timecode.size() + blocksPerCluster * blockElement;
  const std::string cues = el(0x1C53BB6B, 4, std::string(1000, '\0'));
  // The segment's size is written before its body, so it must equal what the loop below writes:
  // the head, then per cluster a 4-byte ID, an 8-byte size and the cluster payload, then the cues.
  const std::uint64_t segmentPayload = head.size() + clusters * (4 + 8 + clusterPayload) + cues.size();
  w.put(elHeader(0x18538067, 4, segmentPayload));
  w.put(head);
  for (int c = 0; c < clusters; ++c) {
    w.put(elHeader(0x1F43B675, 4, clusterPayload));
    w.put(timecode);
    for (int b = 0; b < blocksPerCluster; ++b) {
      w.put(elHeader(0xA3, 1, blockSize));
      w.put(std::string("\x81\x00\x00\x80", 4));  // track, timecode, flags
      // The 4 block-header bytes already written plus this hole make up exactly blockSize, which
      // matches the size declared in the element header.
      w.hole(blockSize - 4);
    }
  }
  w.put(cues);
  w.finish();
}

double seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// On Linux ru_maxrss is in KiB and covers the whole process, including the generated files'
// headers and tables.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Wraps the path in single quotes for the shell and writes each quote inside as '\'' : a'b becomes
// 'a'\''b'.
std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp");
  std::string pattern = (base / "mrf-bench-media-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir(pattern);
  // Removes the folder and anything left in it when main returns; the error_code keeps a failed
  // removal from throwing in the destructor.
  struct Remover {
    fs::path dir;
    ~Remover() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remover{dir};

  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    const char* preferred;
  };
  const Case cases[] = {
      {"mp4, moov at the end", makeMp4MoovAtEnd, "mp4"},
      {"mp4, fragmented", makeMp4Fragmented, "mp4"},
      {"webm", makeWebm, "webm"},
  };
  std::printf("%-22s %10s %10s %9s %12s %8s %10s %s\n", "file", "check ms", "cat ms", "cat/check", "bytes read",
              "preads", "size MiB", "result");
  for (const Case& c : cases) {
    // Four characters of the case name plus its index give mp4,0.download, mp4,1.download and
    // webm2.download.
    const fs::path file = dir / (std::string(c.name).substr(0, 4) + std::to_string(&c - cases) + ".download");
    c.make(file);
    const auto size = static_cast<std::int64_t>(fs::file_size(file));
    const std::string cat = "cat " + quoted(file) + " >/dev/null";
    double catTime = 1e9;
    // cat is timed three times and the best time is kept; a failing cat aborts the bench instead
    // of producing a time.
    for (int i = 0; i < 3; ++i)
      catTime = std::min(catTime, seconds([&] {
                           if (std::system(cat.c_str()) != 0) throw std::runtime_error("cat failed");
                         }));
    double checkTime = 1e9;
    mrf::MediaCheckStats stats;
    std::string result;
    // Five checks are run and the fastest time is kept, while the stats and the result come from
    // the last run. A thrown error becomes the printed result, so the timing still completes.
    for (int i = 0; i < 5; ++i) {
      mrf::MediaCheckStats run;
      checkTime = std::min(checkTime, seconds([&] {
                             try {
                               result = mrf::MediaFileValidator::inspect(file, size, c.preferred, nullptr, &run);
                             } catch (const std::exception& e) {
                               result = std::string("failed: ") + e.what();
                             }
                           }));
      stats = run;
    }
    std::printf("%-22s %10.3f %10.3f %9.0f %12llu %8llu %10.1f %s\n", c.name, checkTime * 1e3, catTime * 1e3,
                catTime / checkTime, static_cast<unsigned long long>(stats.bytesRead),
                static_cast<unsigned long long>(stats.reads), static_cast<double>(size) / MiB, result.c_str());
    // Each file is deleted before the next one is made.
    fs::remove(file);
  }
  std::printf("peak resident memory of this process: %.1f MiB\n", static_cast<double>(peakKiB()) / 1024.0);
  return 0;
}
