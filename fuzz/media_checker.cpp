// Feeds arbitrary bytes to the media file checker as a downloaded file. Every
// input must end in an extension, a MediaDownloadError or a file error; any
// crash, hang, leak or other exception is a bug.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "downloads/MediaDownloadError.h"
#include "downloads/MediaFileValidator.h"
#include "platform/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("media-checker", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0) std::abort();
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  // The last byte picks the preferred extension, so the M4V branch is reached too.
  const char* preferred = size > 0 && (data[size - 1] & 1) ? "m4v" : "download";
  try {
    mrf::MediaFileValidator::inspect(fd, static_cast<std::int64_t>(size), preferred);
  } catch (const mrf::MediaDownloadError&) {
  } catch (const mrf::SystemError&) {
  }
  return 0;
}
