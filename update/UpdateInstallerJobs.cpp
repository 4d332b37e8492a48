// Preparing, loading and installing an update job.
#include "update/UpdateInstaller.h"

#include "platform/Descriptor.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Uuid.h"
#include "update/InstallIssue.h"
#include "update/PrivateFolder.h"
#include "update/UpdateArchive.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

namespace mrf {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void issue(InstallIssue i) { throw InstallIssueError(i); }

using updatefiles::fileFailure;

// Only plain decimal digits pass: "", "+5", "-1" and " 7" give nullopt before from_chars runs. A
// digit string too large for 64 bits gives nullopt through from_chars' out-of-range error.
std::optional<std::uint64_t> unsignedNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The current build is a smaller unsigned number than the release's.
bool buildIsHigher(std::string_view current, std::string_view release) {
  // An unparsable build on either side counts as not higher, e.g. "120" against "121" is true,
  // "121" against "121" false, and "12a" against "200" false.
  auto a = unsignedNumber(current);
  auto b = unsignedNumber(release);
  return a && b && *a < *b;
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// mkdir(0700) of a folder that must not exist yet, then the private-folder checks.
void createPrivateDirectoryExclusively(const fs::path& folder) {
  // EEXIST means a job or staging folder of that name is already there. It is reported as the
  // transaction issue and never reused; other errors go through fileFailure.
  if (mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST) issue(InstallIssue::transaction);
    fileFailure(errno, folder, true);
  }
  updatefiles::ensurePrivateFolder(folder);
}

// Writes bytes to a new file; an existing name is an error.
void writeNew(const fs::path& file, std::string_view data) {
  // O_EXCL with O_NOFOLLOW refuses any existing entry, a link included. The data is fsynced and
  // the close result checked, so a failed write or close is reported.
  Descriptor fd(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) fileFailure(errno, file, true);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write with no errno set is reported as EIO, so the loop cannot spin without
    // progress.
    if (n <= 0) fileFailure(errno ? errno : EIO, file, true);
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd.get()) != 0 || fd.close() != 0) fileFailure(errno, file, true);
}

// Copies a regular file (no link) to a new name with `mode`.
void copyNew(const fs::path& from, const fs::path& to, mode_t mode) {
  // O_NONBLOCK keeps open from waiting on a FIFO at the source. The fstat check then rejects
  // anything but a regular file as an identity issue.
  Descriptor in(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in) fileFailure(errno, from);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) fileFailure(errno, from);
  if (!S_ISREG(st.st_mode)) issue(InstallIssue::identity);
  Descriptor out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) fileFailure(errno, to, true);
  std::string buffer(1 << 20, '\0');
  while (true) {
    ssize_t n = read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileFailure(errno, from);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fileFailure(errno ? errno : EIO, to, true);
      done += w;
    }
  }
  // The file is created 0600 and gets `mode` through fchmod only after all its data is written,
  // e.g. 0700 for the "installer" copy.
  if (fchmod(out.get(), mode) != 0 || fsync(out.get()) != 0 || out.close() != 0) fileFailure(errno, to, true);
}

// Steps 1 to 6 of a preparation: what must hold before anything is written.
struct Admission {
  std::string currentVersion;
  std::string currentBuild;
};

// Checks run in order, and each failure is the stale issue. The target is validated, then its
// metadata version and CFBundleVersion are read. The release must then be newer in version, higher
// in build and allow automatic install on `device`. Both must advance: a newer version with build
// "100" against "100" is refused.
Admission admit(const SignedRelease& release, const fs::path& target, const std::string& device) {
  const Json plist = UpdateInstaller::validateTarget(target);
  const Json metadata = UpdateInstaller::metadata(target);
  Admission a;
  if (!metadata.is_object()) issue(InstallIssue::stale);
  auto version = metadata.find("version");
  if (version == metadata.end() || !version->is_string()) issue(InstallIssue::stale);
  a.currentVersion = version->get<std::string>();
  auto build = plist.find("CFBundleVersion");
  if (build == plist.end() || !build->is_string()) issue(InstallIssue::stale);
  a.currentBuild = build->get<std::string>();
  if (!release.newer(a.currentVersion)) issue(InstallIssue::stale);
  if (!buildIsHigher(a.currentBuild, release.build)) issue(InstallIssue::stale);
  if (!release.permitsAutomaticInstall(device)) issue(InstallIssue::stale);
  return a;
}

// Steps 10 to 17, after the download.
InstallJob finishPreparation(const UpdateOffer& offer, const fs::path& target, const std::string& device,
                             const fs::path& jobDirectory, const fs::path& archive, const Admission& admission) {
  const SignedRelease& release = offer.release;
  // The signed envelope is stored first as the job's manifest, so loadJob can verify the release
  // again from bytes kept next to the archive.
  writeNew(jobDirectory / "manifest.json", offer.envelope);
  std::string root;
  {
    // The mapping exists only within this block; only the root name found in it is kept.
    MappedArchive mapped(archive);
    root = UpdateArchive::applicationRoot(mapped.bytes());
  }
  const fs::path extracted = jobDirectory / "extracted";
  UpdateInstaller::privateDirectory(extracted);
  // Extraction goes into a private folder inside the job, and the result is validated against the
  // signed release before anything from it is used.
  UpdateInstaller::run(UpdateInstaller::ditto, {"-x", "-k", archive.string(), extracted.string()});
  const fs::path application = extracted / root;
  UpdateInstaller::validateApplication(application, release);
  const fs::path helper = application / UpdateInstaller::helperPath;
  // The helper is checked with codesign on its own before being copied out as "installer" with
  // mode 0700.
  UpdateInstaller::run(UpdateInstaller::codesign, {"--verify", "--strict", helper.string()});
  copyNew(helper, jobDirectory / "installer", 0700);
  InstallJob job;
  // The job id is the folder name; loadJob later requires the two to match and the name to be a
  // UUID.
  job.id = jobDirectory.filename().string();
  job.target = withoutTrailingSlash(target.string());
  job.currentVersion = admission.currentVersion;
  job.currentBuild = admission.currentBuild;
  job.archive = archive.filename().string();
  job.manifest = "manifest.json";
  job.device = device;
  // g_get_real_time counts microseconds, so this is seconds since the epoch with a fraction;
  // loadJob requires it to be finite.
  job.createdAt = static_cast<double>(g_get_real_time()) / 1e6;
  UpdateInstaller::write(job, jobDirectory / "job.json");
  return job;
}

// Accepts a single path component ending in ".zip" with at least one character before it, e.g.
// "a.zip" passes, ".zip" fails on its size of 4, and "x/a.zip" fails on the slash.
bool isBareZipName(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}

}  // namespace

std::shared_ptr<UpdateCancellation> UpdateInstaller::prepare(SoupSession* session, const UpdateOffer& offer,
                                                             const fs::path& target, const std::string& device,
                                                             const fs::path& jobDirectory, ProgressCallback progress,
                                                             std::function<void(UpdateResult<InstallJob>)> done,
                                                             DownloadOptions options) {
  // The handle is returned even when admission fails. In that case done still runs on a later
  // iteration of the calling context through postToContext, never inside this call.
  auto cancellation = std::make_shared<UpdateCancellation>();
  std::shared_ptr<Admission> admission;
  try {
    admission = std::make_shared<Admission>(admit(offer.release, target, device));
    // The parent is made private before the job folder is created exclusively, so an existing job
    // folder of that name fails.
    privateDirectory(jobDirectory.parent_path());
    createPrivateDirectoryExclusively(jobDirectory);
  } catch (...) {
    postToContext([done, error = std::current_exception()] { done(UpdateResult<InstallJob>::failure(error)); });
    return cancellation;
  }
  SignedUpdates::download(
      session, offer.release, jobDirectory, progress,
      [offer, target, device, jobDirectory, progress, done, admission,
       cancellation](UpdateResult<fs::path> downloaded) {
        if (!downloaded.ok()) {
          done(UpdateResult<InstallJob>::failure(downloaded.error()));
          return;
        }
        if (progress) {
          progress(UpdateProgress{UpdateProgress::Stage::preparing, offer.release.size, offer.release.size});
        }
        // The context current in the download callback is referenced, so the worker can post done
        // there; the worker drops the reference after posting.
        GMainContext* context = g_main_context_ref_thread_default();
        const fs::path archive = downloaded.get();
        std::thread([=] {
          std::optional<UpdateResult<InstallJob>> result;
          try {
            // A cancellation that arrives after the download still stops preparation before
            // extraction, reported as the transfer-cancelled error.
            if (cancellation->isCancelled()) throw SystemError(transferCancelledError());
            result = UpdateResult<InstallJob>::success(
                finishPreparation(offer, target, device, jobDirectory, archive, *admission));
          } catch (...) {
            result = UpdateResult<InstallJob>::failure(std::current_exception());
          }
          // One of the two branches always sets result, so dereferencing it is valid.
          postToContext(context, [done, r = *result] { done(r); });
          g_main_context_unref(context);
        }).detach();
      },
      std::move(options), cancellation);
  return cancellation;
}

LoadedJob UpdateInstaller::loadJob(const fs::path& jobDirectory, const fs::path& root, std::string_view publicKey) {
  // The path is normalized and trimmed, then it must sit directly in `root`, be named by a
  // 36-character UUID and contain no links, because weakly_canonical must return the same path.
  const fs::path directory(withoutTrailingSlash(jobDirectory.lexically_normal().string()));
  if (directory.parent_path() != fs::path(withoutTrailingSlash(root.string()))) issue(InstallIssue::transaction);
  const std::string name = directory.filename().string();
  if (name.size() != 36 || !Uuid::parse(name)) issue(InstallIssue::transaction);
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(directory, ec);
  if (ec || resolved != directory) issue(InstallIssue::transaction);
  privateDirectory(directory);

  LoadedJob loaded;
  InstallJob& job = loaded.job;
  job = readJob(directory / "job.json");
  // The id must equal the folder name, the archive must be a bare ".zip" name and the manifest
  // exactly "manifest.json", so no record field can point outside the job folder.
  if (job.id != name) issue(InstallIssue::transaction);
  if (!isBareZipName(job.archive)) issue(InstallIssue::transaction);
  if (job.manifest != "manifest.json" || !std::isfinite(job.createdAt)) issue(InstallIssue::transaction);

  const fs::path manifest = directory / job.manifest;
  const std::string envelope = updatefiles::readSmallFile(manifest, maximumRecord, InstallIssue::transaction);
  // The release comes from verifying the stored envelope again under publicKey, not from the job
  // record. It must still be newer than the recorded version and allowed for the recorded device.
  loaded.release = SignedRelease::verify(envelope, publicKey);
  if (!loaded.release.newer(job.currentVersion) || !loaded.release.permitsAutomaticInstall(job.device)) {
    issue(InstallIssue::stale);
  }
  return loaded;
}

fs::path UpdateInstaller::install(const InstallJob& job, const SignedRelease& release, const fs::path& directory,
                                  const std::function<void()>& afterSwap, const InstallStepObserver& observer) {
  auto step = [&](InstallStep s) {
    if (observer) observer(s);
  };
  // The admission checks are repeated on the live target, which must still show exactly the build
  // and version recorded in the job; any change since preparation is stale.
  const fs::path target(withoutTrailingSlash(job.target));
  const Json plist = validateTarget(target);
  const Json metadata = UpdateInstaller::metadata(target);
  auto build = plist.find("CFBundleVersion");
  if (build == plist.end() || !build->is_string() || build->get<std::string>() != job.currentBuild) {
    issue(InstallIssue::stale);
  }
  if (!metadata.is_object()) issue(InstallIssue::stale);
  auto version = metadata.find("version");
  if (version == metadata.end() || !version->is_string() || version->get<std::string>() != job.currentVersion) {
    issue(InstallIssue::stale);
  }
  if (!release.newer(job.currentVersion) || !buildIsHigher(job.currentBuild, release.build)) {
    issue(InstallIssue::stale);
  }
  step(InstallStep::targetChecked);
  // --deep verifies the seal of the whole installed bundle before it is touched.
  run(codesign, {"--verify", "--deep", "--strict", target.string()});
  step(InstallStep::installedVerified);

  const fs::path archive = directory / job.archive;
  // The archive is checked against the signed release again before it is mapped or extracted.
  SignedUpdates::verifiedFile(archive, release);
  std::string root;
  {
    MappedArchive mapped(archive);
    root = UpdateArchive::applicationRoot(mapped.bytes());
  }
  step(InstallStep::archiveVerified);

  // Staging sits next to the target, so the later exchange is a rename within one folder. Its name
  // carries the job id and must not exist yet.
  const fs::path staging = target.parent_path() / (std::string(stagingPrefix) + job.id);
  createPrivateDirectoryExclusively(staging);
  step(InstallStep::stagingCreated);
  run(ditto, {"-x", "-k", archive.string(), staging.string()});
  step(InstallStep::extracted);
  const fs::path staged = staging / root;
  validateApplication(staged, release);
  step(InstallStep::stagedValidated);

  const fs::path receipt = directory / "receipt.json";
  // The receipt reads "prepared" with the staged path as backup before the swap. A process ending
  // between here and "installed" therefore leaves a record naming where the other bundle lies.
  write(InstallReceipt{receiptstatus::prepared, release.version, staged.string(), ""}, receipt);
  step(InstallStep::preparedWritten);
  // After this exchange the new bundle is at target and the previous one at staged.
  swap(target, staged);
  step(InstallStep::swapped);

  // A failure in afterSwap, in the validation of the swapped-in bundle or in writing the
  // "installed" receipt exchanges the bundles back.
  try {
    if (afterSwap) afterSwap();
    validateApplication(target, release);
    step(InstallStep::swappedValidated);
    write(InstallReceipt{receiptstatus::installed, release.version, staged.string(), ""}, receipt);
  } catch (...) {
    try {
      swap(target, staged);
    } catch (...) {
      issue(InstallIssue::transaction);  // the receipt stays "prepared"
    }
    // The rolled-back receipt is written when possible; a failure to write it is swallowed, and
    // the caller gets the transaction issue either way.
    try {
      write(InstallReceipt{receiptstatus::rolledBack, release.version, staged.string(),
                           message(InstallIssue::transaction)},
            receipt);
    } catch (...) {
    }
    issue(InstallIssue::transaction);
  }
  step(InstallStep::installedWritten);
  // The staged folder now holds the previous version.
  return staged;
}

}  // namespace mrf
