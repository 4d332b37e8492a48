/*
 * Implements the reader that the file checks share. Positioned reads retry interrupted calls and
 * add to the optional stats. The cancellation test throws the user-cancelled error.
 */
#include "downloads/MediaFileReader.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/Error.h"

namespace mrf {

void throwMediaCheckCancelled() {
  throw SystemError(PortableError{errordomain::cocoa, cocoaerror::userCancelled, "The file check was cancelled."});
}

void MediaFileReader::checkCancelled() const {
  if (cancellable_ && g_cancellable_is_cancelled(cancellable_)) throwMediaCheckCancelled();
}

std::size_t MediaFileReader::read(std::uint64_t offset, void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  constexpr auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  while (done < count) {
    // An offset beyond the range of off_t ends the read early, so the caller sees a short count,
    // as at the end of the file.
    if (offset > maxOffset - done) break;
    ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (stats_) ++stats_->reads;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError(classifyErrno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (stats_) stats_->bytesRead += done;
  return done;
}

}  // namespace mrf
