#pragma once
// Saves one image or video of the service's notes at a time: a download runs
// in a web view's own networking (so the account's cookies apply), lands in a
// private temporary file, is checked complete by MediaFileValidator on a
// worker thread and moved into the save folder under a free, cleaned name.
// Every step is one MediaDownloadUpdate to `onUpdate`. Main thread only; the
// web view side sits behind MediaDownloadSource and MediaTransfer (the WebKit
// glue is downloads/gui/WebKitMediaDownloads).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/MediaDownloadError.h"
#include "downloads/MediaDownloadFolder.h"
#include "downloads/MediaDownloadPolicy.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/MainDispatch.h"
#include "platform/Url.h"

typedef struct _GCancellable GCancellable;

namespace mrf {

// One status record; the shell forwards each field to the workspace's bubble.
struct MediaDownloadUpdate {
  std::string title;
  std::string detail;
  std::optional<std::filesystem::path> file;
  bool busy = false;
  std::optional<std::string> progress;
  bool cancellable = true;

  bool operator==(const MediaDownloadUpdate&) const = default;
};

class MediaTransfer;

// What a running download reports. Called on the main thread, only while the
// delegate is set on the transfer.
class MediaTransferDelegate {
 public:
  virtual ~MediaTransferDelegate() = default;
  // The response arrived: the file to write the body to, or nullopt to refuse
  // it (the transfer is then stopped without a failure report).
  virtual std::optional<std::filesystem::path> decideDestination(MediaTransfer& transfer, const MediaResponse& response,
                                                                 const std::optional<std::string>& suggestedFilename) = 0;
  // A redirect to `url`: true lets it proceed.
  virtual bool willRedirect(MediaTransfer& transfer, const std::optional<Url>& url) = 0;
  // `total` below 1 when unknown.
  virtual void receivedData(MediaTransfer& transfer, std::int64_t completed, std::int64_t total) = 0;
  virtual void finished(MediaTransfer& transfer) = 0;
  virtual void failed(MediaTransfer& transfer, const PortableError& error) = 0;
};

// One download in a web view's networking.
class MediaTransfer {
 public:
  virtual ~MediaTransfer() = default;
  // The URL the download was started for; nullopt when it has none.
  virtual std::optional<Url> originalUrl() const = 0;
  // Events go to `delegate` from now on; nullptr detaches.
  virtual void setDelegate(MediaTransferDelegate* delegate) = 0;
  // Stops the transfer. No failure is reported for it afterwards, whatever the
  // web view says.
  virtual void cancel() = 0;
};

// A web view whose networking runs downloads.
class MediaDownloadSource {
 public:
  struct Request {
    Url url;
    std::optional<std::string> referer;
    double timeoutSeconds = 60;  // the longest wait for the next byte (or the response)
  };

  virtual ~MediaDownloadSource() = default;
  // The page shown, if any.
  virtual std::optional<Url> currentUrl() const = 0;
  // Begins a download; `delivered` later receives it on the main thread (never
  // from inside this call), or nullptr when the web view is gone.
  virtual void download(const Request& request, std::function<void(std::shared_ptr<MediaTransfer>)> delivered) = 0;
};

// What the pipeline takes from its surroundings; defaults suit the application.
struct MediaDownloadsEnvironment {
  Clock* clock = nullptr;  // progress spacing; the system clock when none
  // Private folder for transfers; files::cacheFolder()/"marrowfinch-media-downloads" when none.
  std::optional<std::filesystem::path> temporaryFolder;
  // Called on the worker thread between the free-name test and each move
  // attempt (a seam for the race the move must survive).
  std::function<void(const std::filesystem::path& target)> beforeMove;
  // The longest wait for the response or the next bytes.
  double requestTimeout = 60;
};

class MediaDownloads final : private MediaTransferDelegate {
 public:
  using UpdateCallback = std::function<void(const MediaDownloadUpdate&)>;
  using Environment = MediaDownloadsEnvironment;

  // `folder` must outlive the pipeline.
  explicit MediaDownloads(MediaDownloadFolder& folder, Environment environment = {});
  ~MediaDownloads() override;
  MediaDownloads(const MediaDownloads&) = delete;
  MediaDownloads& operator=(const MediaDownloads&) = delete;

  MediaDownloadFolder& folder() const { return folder_; }
  void setOnUpdate(UpdateCallback callback) { onUpdate_ = std::move(callback); }
  bool isBusy() const { return starting_ || active_ != nullptr; }

  // Downloads `url` through `source`'s networking; the outcome arrives only
  // through onUpdate.
  void start(const Url& url, const std::optional<std::string>& title, MediaDownloadSource& source);
  // Adopts a download a page started.
  void attach(std::shared_ptr<MediaTransfer> transfer);
  void cancel();
  // Sends the failure record for `error` (a MediaDownloadError shows its own
  // message, anything else the `network` one). Changes no state.
  void showError(std::exception_ptr error);
  void showError(MediaDownloadError::Kind kind);

  // The move into the folder: the first free name, never replacing anything;
  // a name taken between the test and the move takes the next one, ten times
  // at most (then `folder`). Blocking; throws the cancellation error when
  // `cancellable` is cancelled before an attempt.
  static std::filesystem::path commit(const std::filesystem::path& source, const std::filesystem::path& folder,
                                      const std::string& filename, GCancellable* cancellable,
                                      const std::function<void(const std::filesystem::path&)>& beforeMove = {});
  // Where transfers are written when the environment names no folder.
  static std::filesystem::path defaultTemporaryFolder();
  // Removes the transfer files ("<UUID>.download") an interrupted run left in
  // the transfer folder, when that folder is private. Best effort; call it
  // before the first download.
  void removeLeftovers() const;
  // Whether `name` is the name of one of those transfer files.
  static bool isTransferFileName(std::string_view name);

  static constexpr double progressInterval = 0.25;
  static constexpr int moveAttempts = 10;

 private:
  struct Check;

  std::optional<std::filesystem::path> decideDestination(MediaTransfer& transfer, const MediaResponse& response,
                                                         const std::optional<std::string>& suggestedFilename) override;
  bool willRedirect(MediaTransfer& transfer, const std::optional<Url>& url) override;
  void receivedData(MediaTransfer& transfer, std::int64_t completed, std::int64_t total) override;
  void finished(MediaTransfer& transfer) override;
  void failed(MediaTransfer& transfer, const PortableError& error) override;

  void delivered(const std::shared_ptr<MediaTransfer>& transfer, std::uint64_t startId);
  void checked(std::uint64_t checkId, std::exception_ptr error, const std::string& extension);
  void committed(std::uint64_t checkId, std::exception_ptr error, const std::filesystem::path& file);
  void checkFailed(std::exception_ptr error);
  void releaseDownload();
  void send(MediaDownloadUpdate update);
  std::filesystem::path temporaryFolder() const;

  MediaDownloadFolder& folder_;
  Environment environment_;
  Clock& clock_;
  UpdateCallback onUpdate_;

  std::shared_ptr<MediaTransfer> active_;
  std::optional<std::filesystem::path> destination_;
  std::optional<std::filesystem::path> saveDirectory_;
  std::optional<std::string> requestedTitle_;
  bool starting_ = false;
  std::optional<std::uint64_t> startId_;
  bool committing_ = false;
  double lastProgressAt_ = 0;
  std::string proposedName_;
  std::optional<std::int64_t> expectedLength_;
  std::shared_ptr<Check> validationTask_;

  std::uint64_t nextId_ = 0;
  Liveness alive_;
};

}  // namespace mrf
