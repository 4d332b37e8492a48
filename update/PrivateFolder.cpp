/*
 * Small file-system helpers for the update code: creating per-user private folders, reading a
 * bounded regular file without following links, and moving without replacing, with errno failures
 * turned into SystemError that carries the path.
 */
#include "update/PrivateFolder.h"

#include "platform/Descriptor.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "update/InstallIssue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mrf::updatefiles {

void ensurePrivateFolder(const std::filesystem::path& folder) {
  if (!files::makePrivateFolder(folder)) throw InstallIssueError(InstallIssue::permission);
}

void fileFailure(int err, const std::filesystem::path& path, bool writing) {
  PortableError e = classifyErrno(err, writing);
  // The path goes in front of the classified description, so the message names the file that
  // failed.
  e.description = path.string() + ": " + e.description;
  throw SystemError(std::move(e));
}

std::string readSmallFile(const std::filesystem::path& file, std::uint64_t maximum, InstallIssue refusal) {
  // O_NOFOLLOW makes a final symbolic link fail with ELOOP, which is reported as the caller's
  // refusal. O_NONBLOCK keeps a FIFO from blocking the open, and fstat on the same descriptor then
  // rejects the FIFO as not regular.
  Descriptor fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    if (errno == ELOOP) throw InstallIssueError(refusal);
    fileFailure(errno, file);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) fileFailure(errno, file);
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maximum) {
    throw InstallIssueError(refusal);
  }
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileFailure(errno, file);
    // If the file shrinks after fstat the loop ends early, and the resize keeps only the bytes
    // actually read.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

std::filesystem::path transferFolder() {
  return files::cacheFolder() / "UpdateTransfers";
}

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  files::moveWithoutReplacing(from, to, 0600);
}

}  // namespace mrf::updatefiles
