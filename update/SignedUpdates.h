#pragma once
// Fetch of the signed release feed and the bounded download of the archive a
// release names. Clients pass the SoupSession to use (makeUpdateSession() in
// the programs); completions run on the thread-default main context of the
// thread that started the operation.
#include "update/SignedRelease.h"
#include "update/UpdateProgress.h"
#include "update/UpdateResult.h"
#include "update/UpdateTransfer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mrf {

using ProgressCallback = std::function<void(const UpdateProgress&)>;

struct FeedOptions {
  // The maker's release key (unpadded base64url); tests pass their own.
  std::string publicKey = SignedRelease::key();
  TransferLimits limits{60, 180};
};

struct DownloadOptions {
  TransferLimits limits{60, 180};
  // Where the body is written while it arrives; empty: updatefiles::transferFolder().
  std::filesystem::path temporaryFolder;
};

// Byte cap and progress throttle of one archive transfer.
class BoundedUpdateDownload {
 public:
  static constexpr double reportInterval = 0.2;

  BoundedUpdateDownload(std::int64_t maximum, ProgressCallback report, double createdAt = monotonicNow());

  // One write of the transfer: `written` bytes so far of `expected` (-1 when
  // unknown). Reports progress when due (outside the lock). Returns false when
  // the cap is broken and the transfer must be cancelled at once.
  bool didWriteData(std::int64_t written, std::int64_t expected, double now = monotonicNow());

  std::int64_t maximum() const { return maximum_; }
  static double monotonicNow();

 private:
  const std::int64_t maximum_;
  const ProgressCallback report_;
  std::mutex lock_;
  double lastReport_;
  std::int64_t lastBytes_ = 0;
};

struct SignedUpdates {
  // GETs the feed, which must be SignedRelease::publicFeed(), and verifies it.
  static std::shared_ptr<UpdateCancellation> offer(SoupSession* session, const std::string& feed,
                                                   std::function<void(UpdateResult<UpdateOffer>)> done,
                                                   FeedOptions options = {},
                                                   std::shared_ptr<UpdateCancellation> cancellation = {});
  // The same fetch, giving only the release.
  static std::shared_ptr<UpdateCancellation> check(SoupSession* session, const std::string& feed,
                                                   std::function<void(UpdateResult<SignedRelease>)> done,
                                                   FeedOptions options = {},
                                                   std::shared_ptr<UpdateCancellation> cancellation = {});

  // Downloads the release's archive into `directory` (the Downloads folder
  // when absent) as "Marrowfinch-<version>-公开版-<8 hex>.zip" after checking
  // its size and SHA-256; gives the file's path.
  static std::shared_ptr<UpdateCancellation> download(SoupSession* session, const SignedRelease& release,
                                                      std::optional<std::filesystem::path> directory,
                                                      ProgressCallback progress,
                                                      std::function<void(UpdateResult<std::filesystem::path>)> done,
                                                      DownloadOptions options = {},
                                                      std::shared_ptr<UpdateCancellation> cancellation = {});

  // Succeeds only when `file` is a regular file (not a link) of the release's
  // size and SHA-256. Throws UpdateException(invalidResponse) or SystemError.
  static void verifiedFile(const std::filesystem::path& file, const SignedRelease& release);
};

}  // namespace mrf
