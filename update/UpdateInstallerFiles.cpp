// The updates folder, install locks, job and receipt records, and the swap.
#include "update/UpdateInstaller.h"

#include "platform/Crypto.h"
#include "platform/Descriptor.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "update/InstallIssue.h"
#include "update/PrivateFolder.h"
#include "update/RecordFields.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

namespace mrf {

namespace fs = std::filesystem;

namespace {

using recordfields::number;
using recordfields::text;

// The whole record file through one descriptor: no link, a regular file of
// at most 65,536 bytes.
Json readRecord(const fs::path& file) {
  // readSmallFile enforces the 65,536-byte cap and reports its failures as the transaction issue.
  // allowTopLevelScalar lets a scalar top level parse, so it reaches the requireObject check in
  // fromJson instead of failing in the parser.
  const std::string data = updatefiles::readSmallFile(file, UpdateInstaller::maximumRecord, InstallIssue::transaction);
  return json::parse(data, {.allowTopLevelScalar = true});
}

}  // namespace

Json InstallJob::toJson() const {
  return Json{{"id", id},       {"target", target},   {"currentVersion", currentVersion},
              {"currentBuild", currentBuild},         {"archive", archive},
              {"manifest", manifest}, {"device", device}, {"createdAt", createdAt}};
}

// Each of the eight fields goes through the recordfields helpers, and any missing or mistyped one
// throws, so a partly filled job is never returned.
InstallJob InstallJob::fromJson(const Json& o) {
  recordfields::requireObject(o, "job");
  InstallJob job;
  job.id = text(o, "id");
  job.target = text(o, "target");
  job.currentVersion = text(o, "currentVersion");
  job.currentBuild = text(o, "currentBuild");
  job.archive = text(o, "archive");
  job.manifest = text(o, "manifest");
  job.device = text(o, "device");
  job.createdAt = number(o, "createdAt");
  return job;
}

Json InstallReceipt::toJson() const {
  Json o{{"status", status}, {"version", version}, {"message", message}};
  // The backup key is written only when present, so an absent backup reads back through
  // optionalText as nullopt.
  if (backup) o["backup"] = *backup;
  return o;
}

InstallReceipt InstallReceipt::fromJson(const Json& o) {
  recordfields::requireObject(o, "receipt");
  InstallReceipt r;
  r.status = text(o, "status");
  r.version = text(o, "version");
  r.backup = recordfields::optionalText(o, "backup");
  r.message = text(o, "message");
  return r;
}

// Maps each step to its enumerator's spelling, e.g. InstallStep::swapped gives "swapped"; a value
// outside the enumeration falls through to "unknown".
const char* caseName(InstallStep step) {
  switch (step) {
    case InstallStep::targetChecked: return "targetChecked";
    case InstallStep::installedVerified: return "installedVerified";
    case InstallStep::archiveVerified: return "archiveVerified";
    case InstallStep::stagingCreated: return "stagingCreated";
    case InstallStep::extracted: return "extracted";
    case InstallStep::stagedValidated: return "stagedValidated";
    case InstallStep::preparedWritten: return "preparedWritten";
    case InstallStep::swapped: return "swapped";
    case InstallStep::swappedValidated: return "swappedValidated";
    case InstallStep::installedWritten: return "installedWritten";
  }
  return "unknown";
}

fs::path UpdateInstaller::root() {
  const fs::path support = g_get_user_data_dir();
  // An empty or relative data folder from GLib is reported with the Cocoa no-such-file code;
  // otherwise the folder is created 0700 first, so weakly_canonical resolves a real directory.
  if (support.empty() || !support.is_absolute()) {
    throw SystemError(PortableError{errordomain::cocoa, cocoaerror::fileNoSuchFile, "no data folder"});
  }
  files::createDirectories(support, 0700);
  // Links are resolved up to the data folder only: one planted below it must
  // reach the private-folder checks, not be followed.
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(support / "Marrowfinch", ec);
  if (ec) throw SystemError(classifyErrno(ec.value()));
  return resolved / "Updates";
}

void UpdateInstaller::privateDirectory(const fs::path& folder) { updatefiles::ensurePrivateFolder(folder); }

// Trailing slashes are trimmed, keeping a lone "/", so "/opt/App/" and "/opt/App" hash to the same
// lock file; other spellings of one place, such as "." components or links, give different hashes.
fs::path UpdateInstaller::lockFile(const fs::path& root, const fs::path& target) {
  std::string path = target.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return root / (crypto::sha256Hex(path) + ".lock");
}

int UpdateInstaller::lock(const fs::path& target, bool exclusive) {
  // Each call derives and checks the updates folder again, so a folder removed or loosened since
  // the last call is recreated or rejected before the lock file is opened.
  const fs::path updates = root();
  privateDirectory(updates);
  const fs::path file = lockFile(updates, target);
  // O_NOFOLLOW refuses a link at the lock name, O_NONBLOCK keeps open from stalling on a FIFO
  // there, and mode 0600 applies only when the file is new.
  Descriptor fd(open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (!fd) throw InstallIssueError(InstallIssue::transaction);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw InstallIssueError(InstallIssue::transaction);
  // LOCK_NB makes a held lock fail at once instead of waiting. Only an interrupt retries; any
  // other error is reported as running, e.g. a shared lock held elsewhere makes an exclusive
  // request fail.
  while (flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno != EINTR) throw InstallIssueError(InstallIssue::running);
  }
  // The descriptor passes to the caller, who must give it to unlock; the lock lasts while the
  // descriptor stays open.
  return fd.release();
}

void UpdateInstaller::unlock(int descriptor) {
  // A negative descriptor is ignored, so a lock that was never taken can be passed without a
  // check.
  if (descriptor < 0) return;
  flock(descriptor, LOCK_UN);
  close(descriptor);
}

InstallJob UpdateInstaller::readJob(const fs::path& file) { return InstallJob::fromJson(readRecord(file)); }

InstallReceipt UpdateInstaller::readReceipt(const fs::path& file) {
  return InstallReceipt::fromJson(readRecord(file));
}

void UpdateInstaller::write(const InstallJob& job, const fs::path& file) {
  // Serialized as canonical JSON and written with mode 0600 through files::writeAtomically, the
  // same path the receipt writer uses.
  files::writeAtomically(file, json::canonical(job.toJson()), 0600);
}

void UpdateInstaller::write(const InstallReceipt& receipt, const fs::path& file) {
  files::writeAtomically(file, json::canonical(receipt.toJson()), 0600);
}

void UpdateInstaller::swap(const fs::path& a, const fs::path& b) {
  // RENAME_EXCHANGE swaps the two names in one step, so neither path is ever missing. Both must
  // exist, and a failed exchange is reported as the transaction issue.
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    throw InstallIssueError(InstallIssue::transaction);
  }
  // Make the exchange durable before anything is written about it.
  Descriptor parent(open(a.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the parent folder makes the renamed entries durable. A failure to open or sync it does
  // not undo the exchange and is not reported.
  if (parent) fsync(parent.get());
  // When the paths sit in different folders, both directories hold changed entries, so each is
  // synced.
  if (b.parent_path() != a.parent_path()) {
    Descriptor other(open(b.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (other) fsync(other.get());
  }
}

}  // namespace mrf
