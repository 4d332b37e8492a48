#pragma once
// Judging the installed and the new application, the install job and its
// records, the per-application install lock, and the swap of the bundle with
// a recovery backup. Compiled into both programs.
#include "platform/Descriptor.h"
#include "platform/Json.h"
#include "update/SignedRelease.h"
#include "update/SignedUpdates.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrf {

// The record of "job.json".
struct InstallJob {
  std::string id;
  std::string target;
  std::string currentVersion;
  std::string currentBuild;
  std::string archive;
  std::string manifest;
  std::string device;
  double createdAt = 0;

  bool operator==(const InstallJob&) const = default;
  Json toJson() const;
  // Every field required; unknown keys ignored. Throws SystemError
  // (NSCocoaErrorDomain decoding codes) for a missing key or a wrong type.
  static InstallJob fromJson(const Json& object);
};

namespace receiptstatus {
inline constexpr const char* prepared = "prepared";
inline constexpr const char* installed = "installed";
inline constexpr const char* rolledBack = "rolled-back";
inline constexpr const char* failed = "failed";
}  // namespace receiptstatus

// The record of "receipt.json".
struct InstallReceipt {
  std::string status;
  std::string version;
  std::optional<std::string> backup;  // omitted when absent; null reads as absent
  std::string message;

  bool operator==(const InstallReceipt&) const = default;
  Json toJson() const;
  static InstallReceipt fromJson(const Json& object);
};

// The steps of an install, in order, for observers that must act between
// two of them (the fault tests end the process there).
enum class InstallStep {
  targetChecked,       // installed application validated, still the job's build
  installedVerified,   // its own seal holds
  archiveVerified,
  stagingCreated,
  extracted,
  stagedValidated,
  preparedWritten,     // receipt "prepared"
  swapped,             // the exchange is done; nothing validated yet
  swappedValidated,
  installedWritten,    // receipt "installed"
};
const char* caseName(InstallStep step);
using InstallStepObserver = std::function<void(InstallStep)>;

struct LoadedJob {
  InstallJob job;
  SignedRelease release;
};

// An update helper opened once and verified through that descriptor; the
// same descriptor starts it, so the program that runs is the file that passed
// even when its path names another file by then.
class VerifiedHelper {
 public:
  const std::filesystem::path& path() const { return path_; }
  int descriptor() const { return file_.get(); }

 private:
  friend struct UpdateInstaller;
  VerifiedHelper(Descriptor file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  Descriptor file_;
  std::filesystem::path path_;
};

struct UpdateInstaller {
  static constexpr const char* executableName = "Marrowfinch";
  static constexpr std::uint64_t maximumPropertyList = 65536;
  static constexpr std::uint64_t maximumRecord = 65536;
  static constexpr std::size_t maximumEntries = 10000;
  static constexpr std::uint64_t maximumMetadata = 16u << 20;
  static constexpr const char* codesign = "/usr/bin/codesign";
  static constexpr const char* ditto = "/usr/bin/ditto";
  static constexpr const char* metadataPath = "Contents/Resources/Web/app-metadata.json";
  static constexpr const char* helperPath = "Contents/Helpers/MarrowfinchUpdater";
  static constexpr const char* stagingPrefix = ".marrowfinch-update-";
  // The bundle identifier of the build (CFBundleIdentifier).
  static const char* bundleID();

  // ---- Application validation ----

  // May the installed application be replaced where it stands? Returns its
  // property list. Throws InstallIssueError(location, permission, identity)
  // or SystemError.
  static Json validateTarget(const std::filesystem::path& bundle);
  // Is `bundle` exactly `release`, sealed by the maker? Throws
  // InstallIssueError(identity), SystemError or JsonError.
  static void validateApplication(const std::filesystem::path& bundle, const SignedRelease& release);
  // A property list file of at most 65,536 bytes whose top level is a
  // dictionary, as JSON. Throws InstallIssueError(identity) or SystemError.
  static Json propertyList(const std::filesystem::path& file);
  // The bundle's "app-metadata.json", parsed (any JSON value). Throws
  // SystemError or JsonError.
  static Json metadata(const std::filesystem::path& bundle);
  // Runs a tool to completion with its output discarded. The code-signing
  // verifier and the archive tool are ours (CodeSeal and the extractor),
  // called with the same argument lists; any other path is started as a
  // child process. A non-zero end is InstallIssueError(identity); a start
  // failure is SystemError.
  static void run(const std::string& executable, const std::vector<std::string>& arguments);
  // Opens the helper, never through a link, and runs the code-signing
  // check of one file ("--verify", "--strict") on what it opened. Throws
  // InstallIssueError(identity) when it cannot be opened or fails the check.
  static VerifiedHelper openHelper(const std::filesystem::path& helper);
  // Starts the verified file with its path as argv[0] and `arguments` after
  // it, detached in a session of its own with its standard streams on the
  // null device. Throws SystemError when it cannot be started.
  static void startHelper(const VerifiedHelper& helper, const std::vector<std::string>& arguments);
  // The two above in one: how the application hands a job to the helper at
  // quit. Throws what they throw; nothing starts when the check fails.
  static void verifyAndStartHelper(const std::filesystem::path& helper, const std::vector<std::string>& arguments);

  // ---- Folders, locks and records ----

  // $XDG_DATA_HOME (created when missing) / "Marrowfinch", links resolved, / "Updates".
  static std::filesystem::path root();
  // Creates the folder and its parents 0700, then requires a real directory
  // owned by the user with no group or other bits, and the same of every
  // folder up to the data folder or $XDG_CACHE_HOME, none a link. Throws
  // InstallIssueError(permission) or SystemError.
  static void privateDirectory(const std::filesystem::path& folder);
  // The install lock of an application path: a descriptor holding a shared
  // or exclusive flock. Throws InstallIssueError(running, transaction,
  // permission) or SystemError.
  static int lock(const std::filesystem::path& target, bool exclusive);
  static void unlock(int descriptor);
  // "<updates folder>/<sha256 of the path>.lock".
  static std::filesystem::path lockFile(const std::filesystem::path& root, const std::filesystem::path& target);

  static InstallJob readJob(const std::filesystem::path& file);
  static InstallReceipt readReceipt(const std::filesystem::path& file);
  static void write(const InstallJob& job, const std::filesystem::path& file);
  static void write(const InstallReceipt& receipt, const std::filesystem::path& file);

  // Exchanges two existing paths atomically. Throws InstallIssueError(transaction).
  static void swap(const std::filesystem::path& a, const std::filesystem::path& b);

  // ---- Jobs ----

  // Builds an install job in `jobDirectory` (a new folder): validates the
  // installed application, downloads and checks the archive, extracts and
  // validates the new application and copies its verified helper. Steps
  // after the download run on a worker thread; `done` runs on the
  // thread-default main context of the calling thread.
  static std::shared_ptr<UpdateCancellation> prepare(SoupSession* session, const UpdateOffer& offer,
                                                     const std::filesystem::path& target, const std::string& device,
                                                     const std::filesystem::path& jobDirectory,
                                                     ProgressCallback progress,
                                                     std::function<void(UpdateResult<InstallJob>)> done,
                                                     DownloadOptions options = {});
  // Reads and checks a job, and verifies its signed feed envelope again
  // under `publicKey` (the build's release key unless a caller names one).
  static LoadedJob loadJob(const std::filesystem::path& jobDirectory, const std::filesystem::path& root,
                           std::string_view publicKey = SignedRelease::key());
  // Installs the job: the new application is extracted next to the target,
  // validated, swapped in and validated again, rolling back on failure.
  // Returns the staged folder, which holds the previous version afterwards.
  static std::filesystem::path install(const InstallJob& job, const SignedRelease& release,
                                       const std::filesystem::path& directory,
                                       const std::function<void()>& afterSwap = {},
                                       const InstallStepObserver& observer = {});
};

}  // namespace mrf
