#pragma once
// Positioned reads on one open file, counted, with the check's cancellation test.
#include <cstddef>
#include <cstdint>

typedef struct _GCancellable GCancellable;

namespace mrf {

// Totals of one file check (for measurements).
struct MediaCheckStats {
  std::uint64_t bytesRead = 0;
  std::uint64_t reads = 0;
};

class MediaFileReader {
 public:
  MediaFileReader(int fd, std::uint64_t size, GCancellable* cancellable, MediaCheckStats* stats)
      : fd_(fd), size_(size), cancellable_(cancellable), stats_(stats) {}

  // Reads up to `count` bytes at `offset`; fewer only at the end of the file.
  // Throws SystemError on a read error.
  std::size_t read(std::uint64_t offset, void* buffer, std::size_t count);
  std::uint64_t size() const { return size_; }
  // Throws the cancellation error when the check was cancelled.
  void checkCancelled() const;
  GCancellable* cancellable() const { return cancellable_; }

 private:
  int fd_;
  std::uint64_t size_;
  GCancellable* cancellable_;
  MediaCheckStats* stats_;
};

// The error a cancelled check ends with (PortableError::isCancellation() holds).
[[noreturn]] void throwMediaCheckCancelled();

}  // namespace mrf
