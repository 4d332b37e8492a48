#include "update/PrivateFolder.h"

#include "platform/Error.h"
#include "platform/Files.h"
#include "update/InstallIssue.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mrf::updatefiles {

void ensurePrivateFolder(const std::filesystem::path& folder) {
  files::createDirectories(folder, 0700);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) throw SystemError(classifyErrno(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    throw InstallIssueError(InstallIssue::permission);
  }
}

std::filesystem::path transferFolder() {
  return std::filesystem::path(g_get_user_cache_dir()) / "Marrowfinch" / "UpdateTransfers";
}

namespace {

void copyExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) throw SystemError(classifyErrno(errno));
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    close(in);
    throw SystemError(classifyErrno(e, true));
  }
  std::string buffer(1 << 20, '\0');
  int failure = 0;
  while (true) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = errno;
        break;
      }
      done += w;
    }
    if (failure) break;
  }
  if (!failure && fsync(out) != 0) failure = errno;
  close(in);
  if (close(out) != 0 && !failure) failure = errno;
  if (failure) {
    unlink(to.c_str());
    throw SystemError(classifyErrno(failure, true));
  }
  unlink(from.c_str());
}

}  // namespace

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int e = errno;
  if (e == EXDEV) {
    copyExclusive(from, to);
    return;
  }
  if (e == EINVAL || e == ENOSYS) {
    // File systems without RENAME_NOREPLACE: link() also refuses an existing name.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return;
    }
    e = errno;
    if (e == EXDEV) {
      copyExclusive(from, to);
      return;
    }
  }
  throw SystemError(classifyErrno(e, true));
}

}  // namespace mrf::updatefiles
