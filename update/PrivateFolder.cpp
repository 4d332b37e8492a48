#include "update/PrivateFolder.h"

#include "platform/Descriptor.h"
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

void fileFailure(int err, const std::filesystem::path& path, bool writing) {
  PortableError e = classifyErrno(err, writing);
  e.description = path.string() + ": " + e.description;
  throw SystemError(std::move(e));
}

std::string readSmallFile(const std::filesystem::path& file, std::uint64_t maximum, InstallIssue refusal) {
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
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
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
