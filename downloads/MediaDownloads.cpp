/*
 * Drives one media download at a time through its stages. start() asks the source for a transfer,
 * and attach() takes it on as delegate. decideDestination() picks the extension, save folder, name
 * and a private temporary file, and receivedData() throttles the progress records. finished()
 * checks the file on a worker thread, checked() moves it into the save folder on another, and
 * committed() reports the saved file. Every stage sends a MediaDownloadUpdate through onUpdate_,
 * and each failure or cancel ends in releaseDownload(), which resets the shared state and deletes
 * the temporary file. The start and check ids, plus the alive_ watch, make late callbacks be
 * ignored.
 */
#include "downloads/MediaDownloads.h"

#include "downloads/MediaFileValidator.h"
#include "mrf/BuildConfig.h"
#include "platform/ByteCount.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Uuid.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace mrf {

namespace fs = std::filesystem;

namespace {

constexpr const char* requestedTitle = "正在下载…";
// Linux has no Finder: the bubble's reveal button opens the file manager.
constexpr const char* requestedDetail = "完成后可在文件管理器中显示";
constexpr const char* downloadingPrefix = "正在下载：";
constexpr const char* checkingTitle = "正在检查文件…";
constexpr const char* checkingDetail = "确认完整后保存";
constexpr const char* savingTitle = "正在保存文件…";
constexpr const char* savedPrefix = "已保存：";
constexpr const char* failureTitle = "未能保存文件";
constexpr const char* cancelledTitle = "下载已取消";
constexpr const char* cancelledDetail = "可以重新下载这张图片或视频";

// Only a SystemError marked as a cancellation counts; any other exception is a real failure.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SystemError& e) {
    return e.error.isCancellation();
  } catch (...) {
  }
  return false;
}

// Creates the transfer folder, refusing one another user could enter or swap.
void ensureTemporaryFolder(const fs::path& folder) {
  if (!files::makePrivateFolder(folder)) {
    throw SystemError(PortableError{errordomain::posix, EACCES, "transfer folder is not private: " + folder.string()});
  }
}

// Runs `work` on a worker thread; `then` gets its result back on the main
// thread, only while the owner behind `watch` lives.
template <typename Result>
void inBackground(std::weak_ptr<void> watch, GCancellable* cancellable, std::function<Result(GCancellable*)> work,
                  std::function<void(std::exception_ptr, const Result&)> then) {
  // The thread takes its own reference, so the cancellable outlives a Check destroyed meanwhile;
  // it is released before posting back.
  g_object_ref(cancellable);
  std::thread([watch = std::move(watch), cancellable, work = std::move(work), then = std::move(then)] {
    Result result{};
    std::exception_ptr error;
    try {
      result = work(cancellable);
    } catch (...) {
      error = std::current_exception();
    }
    g_object_unref(cancellable);
    // The error and result are captured by value, and then runs only if the owner still lives when
    // the main thread reaches it.
    postToMain([watch, then, error, result] {
      if (watch.lock()) then(error, result);
    });
  }).detach();
}

}  // namespace

// The running check-and-save task.
struct MediaDownloads::Check {
  // Each check owns one reference to its cancellable, and destroying the Check drops it.
  explicit Check(std::uint64_t checkId) : id(checkId), cancellable(g_cancellable_new()) {}
  ~Check() { g_object_unref(cancellable); }
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  std::uint64_t id;
  GCancellable* cancellable;
  fs::path destination;
  fs::path saveDirectory;
};

MediaDownloads::MediaDownloads(MediaDownloadFolder& folder, Environment environment)
    : folder_(folder), environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : Clock::system()) {}

MediaDownloads::~MediaDownloads() {
  // The delegate is cleared before cancelling, so the transfer no longer calls back into this
  // object.
  if (validationTask_) g_cancellable_cancel(validationTask_->cancellable);
  if (active_) {
    active_->setDelegate(nullptr);
    active_->cancel();
  }
  // A move under way finishes on its own; its source is not ours to remove.
  if (destination_ && !committing_) ::unlink(destination_->c_str());
}

fs::path MediaDownloads::defaultTemporaryFolder() { return files::cacheFolder() / "marrowfinch-media-downloads"; }

namespace {

constexpr std::string_view transferExtension = ".download";

}  // namespace

// Accepts only "<uuid>.download" with the uuid in its own canonical spelling, so a user's
// "photo.download" is never matched.
bool MediaDownloads::isTransferFileName(std::string_view name) {
  if (name.size() <= transferExtension.size() || !name.ends_with(transferExtension)) return false;
  const std::string_view stem = name.substr(0, name.size() - transferExtension.size());
  const auto id = Uuid::parse(stem);
  return id && id->string() == stem;
}

void MediaDownloads::removeLeftovers() const {
  const fs::path folder = temporaryFolder();
  try {
    // A folder that is not private is left alone.
    if (!files::isPrivateFolder(folder)) return;
  } catch (const std::exception&) {
    return;  // no transfer folder yet
  }
  files::removeFilesNamed(folder, isTransferFileName);
}

fs::path MediaDownloads::temporaryFolder() const {
  return environment_.temporaryFolder ? *environment_.temporaryFolder : defaultTemporaryFolder();
}

void MediaDownloads::send(MediaDownloadUpdate update) {
  // Updates are dropped when no listener is set.
  if (onUpdate_) onUpdate_(update);
}

void MediaDownloads::showError(std::exception_ptr error) {
  if (!onUpdate_) return;
  // A null error, or anything other than a MediaDownloadError, shows the network message.
  const char* message = MediaDownloadError::message(MediaDownloadError::network);
  try {
    if (error) std::rethrow_exception(error);
  } catch (const MediaDownloadError& e) {
    message = e.errorDescription();
  } catch (...) {
  }
  send({failureTitle, message});
}

void MediaDownloads::showError(MediaDownloadError::Kind kind) {
  showError(std::make_exception_ptr(MediaDownloadError(kind)));
}

void MediaDownloads::start(const Url& url, const std::optional<std::string>& title, MediaDownloadSource& source) {
  // A second start while one is starting or running is ignored.
  if (starting_ || active_) return;
  if (!MediaDownloadPolicy::allows(url)) {
    showError(MediaDownloadError::unsupported);
    return;
  }
  // The id ties the source's callback to this start; cancel() clears startId_, and delivered()
  // then cancels the late transfer.
  const std::uint64_t id = ++nextId_;
  startId_ = id;
  starting_ = true;
  requestedTitle_ = title;
  send({requestedTitle, requestedDetail, std::nullopt, true});
  if (startId_ != id) return;  // cancelled from the record's handler

  MediaDownloadSource::Request request{url, std::nullopt, environment_.requestTimeout};
  // The Referer is sent only when the current page is on the web host.
  if (auto page = source.currentUrl(); page && page->hostLower() == build::webHost) {
    request.referer = std::string("https://") + build::webHost + std::string("/");
  }
  source.download(request, [watch = alive_.watch(), this, id](std::shared_ptr<MediaTransfer> transfer) {
    // A dead watch means this object is gone, so the transfer is cancelled instead of running
    // unowned.
    if (!watch.lock()) {
      if (transfer) transfer->cancel();
      return;
    }
    delivered(transfer, id);
  });
}

void MediaDownloads::delivered(const std::shared_ptr<MediaTransfer>& transfer, std::uint64_t startId) {
  if (!startId_ || *startId_ != startId) {
    // The start was cancelled or superseded.
    if (transfer) transfer->cancel();
    return;
  }
  if (!transfer) {
    // The web view went away before it could start the download.
    releaseDownload();
    showError(MediaDownloadError::network);
    return;
  }
  starting_ = false;
  startId_.reset();
  attach(transfer);
}

void MediaDownloads::attach(std::shared_ptr<MediaTransfer> transfer) {
  if (!transfer) return;
  if (active_) {
    // Only one transfer is active; a different one is cancelled, and the same one again is
    // ignored.
    if (active_ != transfer) transfer->cancel();
    return;
  }
  auto url = transfer->originalUrl();
  // The transfer's own original URL is checked against the policy again.
  if (!url || !MediaDownloadPolicy::allows(*url)) {
    transfer->cancel();
    showError(MediaDownloadError::unsupported);
    return;
  }
  active_ = std::move(transfer);
  destination_.reset();
  saveDirectory_.reset();
  active_->setDelegate(this);
  // Resets the progress throttle for the new transfer.
  lastProgressAt_ = 0;
  send({requestedTitle, requestedDetail, std::nullopt, true});
}

std::optional<fs::path> MediaDownloads::decideDestination(MediaTransfer& transfer, const MediaResponse& response,
                                                          const std::optional<std::string>& suggestedFilename) {
  // Calls for a transfer other than the active one get no destination.
  if (&transfer != active_.get()) return std::nullopt;
  try {
    // The response's URL, when present, must pass the policy as well.
    if (response.url && !MediaDownloadPolicy::allows(*response.url)) {
      throw MediaDownloadError(MediaDownloadError::unsupported);
    }
    const std::string ext = MediaDownloadPolicy::fileExtension(response, suggestedFilename);
    const fs::path saveFolder = folder_.resolveForSaving();
    MediaDownloadFolder::validate(saveFolder);

    // A non-empty title gets the extension appended, and filename() strips and re-adds it; without
    // a title the suggested name is used, and an empty one becomes the fallback name.
    const std::string raw =
        requestedTitle_ && !requestedTitle_->empty() ? *requestedTitle_ + "." + ext : suggestedFilename.value_or("");
    proposedName_ = MediaDownloadPolicy::filename(raw, ext);

    expectedLength_.reset();
    // The length is kept only when the body is not content-encoded, since with gzip, for example,
    // the bytes saved need not match the header.
    if (response.expectedContentLength >= 1) {
      auto encoding = response.isHttp() ? response.header("Content-Encoding") : std::nullopt;
      if (!encoding || text::asciiLower(*encoding) == "identity") expectedLength_ = response.expectedContentLength;
    }

    const fs::path folder = temporaryFolder();
    ensureTemporaryFolder(folder);
    // The random UUID name matches isTransferFileName, so removeLeftovers() can recognize the file
    // later.
    const fs::path file = folder / (Uuid::random().string() + std::string(transferExtension));

    saveDirectory_ = saveFolder;
    destination_ = file;
    send({downloadingPrefix + proposedName_, saveFolder.string(), std::nullopt, true});
    return file;
  } catch (...) {
    showError(std::current_exception());
    releaseDownload();
    return std::nullopt;
  }
}

bool MediaDownloads::willRedirect(MediaTransfer& transfer, const std::optional<Url>& url) {
  // Redirects must stay on allowed URLs; a refused redirect of the active transfer ends the
  // download.
  if (url && MediaDownloadPolicy::allows(*url)) return true;
  if (&transfer == active_.get()) {
    showError(MediaDownloadError::unsupported);
    releaseDownload();
  }
  return false;
}

void MediaDownloads::receivedData(MediaTransfer& transfer, std::int64_t completed, std::int64_t total) {
  // Progress stops once checking or committing has begun.
  if (&transfer != active_.get() || validationTask_ || committing_ || completed < 1) return;
  const double now = clock_.uptime();
  // Sends at most one record per progressInterval seconds of uptime.
  if (now - lastProgressAt_ < progressInterval) return;
  lastProgressAt_ = now;

  const std::string received = formatByteCount(completed);
  std::string progress;
  std::string sizes;
  if (total < 1) {
    progress = "已下载 " + received;
    sizes = received;
  } else {
    // The percentage is clamped because the bytes received can exceed the total: 150 of 100 shows
    // 100%.
    double percent = static_cast<double>(completed) / static_cast<double>(total) * 100.0;
    percent = std::clamp(percent, 0.0, 100.0);
    progress = std::to_string(static_cast<int>(percent)) + "% · " + received;
    sizes = received + " / " + formatByteCount(total);
  }
  const std::string folder = saveDirectory_ ? saveDirectory_->string() : std::string();
  send({downloadingPrefix + proposedName_, folder + "\n" + sizes, std::nullopt, true, progress});
}

void MediaDownloads::finished(MediaTransfer& transfer) {
  if (&transfer != active_.get() || validationTask_) return;
  if (!destination_ || !saveDirectory_) {
    // Finished without a destination of ours: nothing to check or save.
    showError(MediaDownloadError::network);
    releaseDownload();
    return;
  }
  // The check takes a fresh id from the same counter as starts, so a stale result never matches
  // it.
  auto task = std::make_shared<Check>(++nextId_);
  task->destination = *destination_;
  task->saveDirectory = *saveDirectory_;
  validationTask_ = task;
  send({checkingTitle, checkingDetail, std::nullopt, true});
  if (validationTask_ != task) return;  // cancelled from the record's handler

  const std::optional<std::int64_t> expected = expectedLength_;
  // The proposed name's extension is passed to the validator as the preferred one.
  const std::string preferred = MediaDownloadPolicy::pathExtension(proposedName_);
  inBackground<std::string>(
      alive_.watch(), task->cancellable,
      [file = task->destination, expected, preferred](GCancellable* cancellable) {
        return MediaFileValidator::inspect(file, expected, preferred, cancellable);
      },
      [this, id = task->id](std::exception_ptr error, const std::string& extension) { checked(id, error, extension); });
}

void MediaDownloads::checked(std::uint64_t checkId, std::exception_ptr error, const std::string& extension) {
  // Results from a replaced, released or cancelled check are dropped.
  if (!validationTask_ || validationTask_->id != checkId || g_cancellable_is_cancelled(validationTask_->cancellable)) {
    return;
  }
  if (error) return checkFailed(error);

  // filename() replaces the proposed extension with the one the check found: "Cat.download" with
  // "jpg" becomes "Cat.jpg".
  const std::string finalName = MediaDownloadPolicy::filename(proposedName_, extension);
  // From here on, cancel() and the destructor leave the temporary file alone, since it may already
  // be moving.
  committing_ = true;
  send({savingTitle, validationTask_->saveDirectory.string(), std::nullopt, true, std::nullopt, false});
  // The record's handler may have released the download; nothing is moved then.
  if (!validationTask_ || validationTask_->id != checkId) return;

  inBackground<fs::path>(
      alive_.watch(), validationTask_->cancellable,
      [source = validationTask_->destination, folder = validationTask_->saveDirectory, finalName,
       beforeMove = environment_.beforeMove](GCancellable* cancellable) {
        return commit(source, folder, finalName, cancellable, beforeMove);
      },
      [this, checkId](std::exception_ptr failure, const fs::path& saved) { committed(checkId, failure, saved); });
}

void MediaDownloads::committed(std::uint64_t checkId, std::exception_ptr error, const fs::path& file) {
  if (!validationTask_ || validationTask_->id != checkId || g_cancellable_is_cancelled(validationTask_->cancellable)) {
    return;
  }
  if (error) return checkFailed(error);
  const fs::path folder = validationTask_->saveDirectory;
  // Released before the saved record is sent; the moved source is gone, so the unlink inside finds
  // nothing.
  releaseDownload();
  send({savedPrefix + file.filename().string(), folder.string(), file, false});
}

void MediaDownloads::checkFailed(std::exception_ptr error) {
  // Cancellation errors produce no failure record.
  if (isCancellation(error)) return;
  // classify maps the validator's or the move's error onto one of the seven cases.
  showError(std::make_exception_ptr(MediaDownloadError::classify(error)));
  releaseDownload();
}

void MediaDownloads::failed(MediaTransfer& transfer, const PortableError& error) {
  if (&transfer != active_.get()) return;
  showError(std::make_exception_ptr(MediaDownloadError::classify(error)));
  releaseDownload();
}

void MediaDownloads::cancel() {
  // Once committing, cancel is refused; the move finishes and reports on its own.
  if (committing_) return;
  if (starting_) {
    releaseDownload();
    send({cancelledTitle, cancelledDetail});
    return;
  }
  if (!active_) return;
  // While a check runs the transfer has already finished, so releaseDownload() only needs to
  // cancel the check.
  if (!validationTask_) active_->cancel();
  releaseDownload();
  send({cancelledTitle, cancelledDetail});
}

void MediaDownloads::releaseDownload() {
  startId_.reset();
  committing_ = false;
  if (validationTask_) {
    g_cancellable_cancel(validationTask_->cancellable);
    validationTask_.reset();
  }
  expectedLength_.reset();
  proposedName_.clear();
  if (active_) {
    active_->setDelegate(nullptr);
    active_.reset();
  }
  starting_ = false;
  // A moved file is no longer there; anything left is a failed, cancelled or
  // refused transfer, which must not pile up.
  if (destination_) ::unlink(destination_->c_str());
  destination_.reset();
  saveDirectory_.reset();
  requestedTitle_.reset();
}

fs::path MediaDownloads::commit(const fs::path& source, const fs::path& folder, const std::string& filename,
                                GCancellable* cancellable,
                                const std::function<void(const fs::path&)>& beforeMove) {
  // Each pass picks the current free name; if another file takes it before the move, the exists
  // error loops to the next name, up to moveAttempts times.
  for (int attempt = 0; attempt < moveAttempts; ++attempt) {
    // Cancellation is checked before every attempt.
    if (cancellable && g_cancellable_is_cancelled(cancellable)) throwMediaCheckCancelled();
    const fs::path target = MediaDownloadPolicy::destination(folder, filename);
    // The environment's hook sees each target before the move is tried.
    if (beforeMove) beforeMove(target);
    try {
      // Saved files get the usual mode (umask applies) when they must be copied.
      files::moveWithoutReplacing(source, target, 0666);
      return target;
    } catch (const SystemError& e) {
      if (e.error.is(errordomain::cocoa, cocoaerror::fileWriteFileExists)) continue;
      // A folder removed or replaced meanwhile is the folder's fault, not the network's.
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) throw MediaDownloadError(MediaDownloadError::folder);
      throw;
    }
  }
  // Every attempt lost its name to an existing file.
  throw MediaDownloadError(MediaDownloadError::folder);
}

}  // namespace mrf
