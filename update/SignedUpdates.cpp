/*
 * Fetches the signed release feed and downloads the archive a release names, both through
 * UpdateTransfer with three handlers: response checks status, URI and headers, data takes body
 * chunks under a byte cap, and complete delivers the single result. Requests refused before any
 * traffic still answer through failLater, so callers always hear back later and never from inside
 * the call. The feed body is collected in memory and verified as a SignedRelease. The archive
 * streams into an ArchiveTransfer, shared by the handlers, which writes and hashes a private
 * scratch file and moves it to its final name once size, inode and digest match.
 */
#include "update/SignedUpdates.h"

#include "platform/Crypto.h"
#include "platform/Descriptor.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Uuid.h"
#include "update/PrivateFolder.h"
#include "update/SupportTools.h"
#include "update/UpdateError.h"
#include "update/UpdateFailure.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mrf {

namespace {

std::exception_ptr updateError(UpdateError e) { return std::make_exception_ptr(UpdateException(e)); }

std::exception_ptr systemError(PortableError e) { return std::make_exception_ptr(SystemError(std::move(e))); }

// Fails an operation that stops before any network traffic, on the next
// iteration of the caller's context like every other outcome.
template <typename T>
void failLater(std::function<void(UpdateResult<T>)> done, std::exception_ptr error) {
  // The error is captured by value and done is moved into the posted task, so nothing refers to
  // the caller's stack when it runs.
  postToContext([done = std::move(done), error] { done(UpdateResult<T>::failure(error)); });
}

}  // namespace

// ---- BoundedUpdateDownload ----

double BoundedUpdateDownload::monotonicNow() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// lastReport_ starts at the creation time, so the first report waits a full reportInterval unless
// the whole maximum arrives first.
BoundedUpdateDownload::BoundedUpdateDownload(std::int64_t maximum, ProgressCallback report, double createdAt)
    : maximum_(maximum), report_(std::move(report)), lastReport_(createdAt) {}

bool BoundedUpdateDownload::didWriteData(std::int64_t written, std::int64_t expected, double now) {
  // An expected of -1 (length unknown) never trips this test; a declared or actual size above the
  // cap makes the caller cancel.
  if (maximum_ < written || maximum_ < expected) return false;
  bool due = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A report is due when the cap is reached exactly or reportInterval has passed: with maximum
    // 1000 and the last report at 0.0 s, 500 bytes at 0.1 s is skipped, 600 at 0.25 s is reported,
    // and 1000 at 0.26 s is reported because it completes the body.
    if (written > maximum_) {
      due = false;
    } else if (written != maximum_ && now - lastReport_ < reportInterval) {
      due = false;
    } else if (written >= lastBytes_) {
      // Reached only when the count is not below the last report, so progress never moves
      // backwards.
      lastReport_ = now;
      lastBytes_ = written;
      due = true;
    }
  }
  // The callback runs after the guard is released, so lock_ is not held while it executes.
  if (due && report_) report_(UpdateProgress{UpdateProgress::Stage::downloading, written, maximum_});
  return true;
}

// ---- Feed ----

std::shared_ptr<UpdateCancellation> SignedUpdates::offer(SoupSession* session, const std::string& feed,
                                                         std::function<void(UpdateResult<UpdateOffer>)> done,
                                                         FeedOptions options,
                                                         std::shared_ptr<UpdateCancellation> cancellation) {
  if (!cancellation) cancellation = std::make_shared<UpdateCancellation>();
  // Only the built-in public feed is fetched; any other address fails as invalidSource with no
  // request made.
  if (feed != SignedRelease::publicFeed()) {
    failLater(std::move(done), updateError(UpdateError::invalidSource));
    return cancellation;
  }
  SoupMessage* message = soup_message_new("GET", feed.c_str());
  if (!message) {
    failLater(std::move(done), updateError(UpdateError::invalidSource));
    return cancellation;
  }
  auto body = std::make_shared<std::string>();
  // The URI as requested; a response whose message URI no longer reads the same is rejected.
  const std::string requested = UpdateTransfer::uriText(message);
  UpdateTransfer::Handlers handlers;
  handlers.response = [requested](SoupMessage* m) {
    if (soup_message_get_status(m) != SOUP_STATUS_OK || UpdateTransfer::uriText(m) != requested) {
      throw UpdateException(UpdateError::invalidResponse);
    }
    SoupMessageHeaders* headers = soup_message_get_response_headers(m);
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    // The media type is compared in lower case and without parameters, so "Application/JSON;
    // charset=utf-8" passes.
    if (!type || text::asciiLower(type) != "application/json") throw UpdateException(UpdateError::invalidResponse);
    // A declared length over maximumEnvelope fails before any body arrives; bodies without a
    // Content-Length are bounded by the data handler.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > static_cast<goffset>(feedformat::maximumEnvelope)) {
      throw UpdateException(UpdateError::invalidResponse);
    }
  };
  handlers.data = [body](const char* data, std::size_t size) {
    // Checked before appending, so the body never exceeds 65536 bytes: with 65000 held, a
    // 1000-byte chunk fails as tooLarge and is not kept.
    if (body->size() + size > feedformat::maximumEnvelope) throw UpdateException(UpdateError::tooLarge);
    body->append(data, size);
  };
  handlers.complete = [body, feed, key = options.publicKey, done = std::move(done)](std::exception_ptr error) {
    if (error) {
      done(UpdateResult<UpdateOffer>::failure(error));
      return;
    }
    try {
      SignedRelease release = SignedRelease::verify(*body, key);
      if (release.feedURL() != feed) throw UpdateException(UpdateError::invalidManifest);
      // The offer keeps the exact envelope bytes that passed verification, moved out of the shared
      // buffer.
      done(UpdateResult<UpdateOffer>::success(UpdateOffer{std::move(release), std::move(*body)}));
    } catch (...) {
      // Any exception from verification, UpdateException or a JSON, base64 or crypto error,
      // reaches done as a failure instead of leaving the handler.
      done(UpdateResult<UpdateOffer>::failure(std::current_exception()));
    }
  };
  UpdateTransfer::start(session, message, options.limits, cancellation, std::move(handlers), 16384);
  return cancellation;
}

std::shared_ptr<UpdateCancellation> SignedUpdates::check(SoupSession* session, const std::string& feed,
                                                         std::function<void(UpdateResult<SignedRelease>)> done,
                                                         FeedOptions options,
                                                         std::shared_ptr<UpdateCancellation> cancellation) {
  // Delegates to offer and drops the envelope; a failure keeps its original exception.
  return offer(
      session, feed,
      [done = std::move(done)](UpdateResult<UpdateOffer> result) {
        if (result.ok()) {
          done(UpdateResult<SignedRelease>::success(result.get().release));
        } else {
          done(UpdateResult<SignedRelease>::failure(result.error()));
        }
      },
      std::move(options), std::move(cancellation));
}

// ---- File check ----

void SignedUpdates::verifiedFile(const std::filesystem::path& file, const SignedRelease& release) {
  struct stat st {};
  // lstat does not follow a final symlink, so a link at the name fails the regular-file test
  // below.
  if (lstat(file.c_str(), &st) != 0) throw SystemError(classifyErrno(errno));
  if (!S_ISREG(st.st_mode)) throw UpdateException(UpdateError::invalidResponse);
  if (st.st_size != release.size) throw UpdateException(UpdateError::invalidResponse);
  Descriptor in(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) {
    // ELOOP from O_NOFOLLOW means the name is a symlink, reported as a bad file rather than a
    // system failure.
    if (errno == ELOOP) throw UpdateException(UpdateError::invalidResponse);
    throw SystemError(classifyErrno(errno));
  }
  struct stat opened {};
  if (fstat(in.get(), &opened) != 0) throw SystemError(classifyErrno(errno));
  // The opened file must be the inode lstat saw; a name replaced between the two calls fails here.
  if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) throw UpdateException(UpdateError::invalidResponse);
  crypto::Sha256 hasher;
  std::string buffer(1 << 20, '\0');
  while (true) {
    ssize_t n = read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError(classifyErrno(errno));
    if (n == 0) break;
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
  }
  // The digest's hex text must equal release.sha256 exactly as written in the record.
  if (crypto::hex(hasher.finish()) != release.sha256) throw UpdateException(UpdateError::invalidResponse);
}

// ---- Download ----

namespace {

// State of one archive transfer: the body streams into a file created
// O_EXCL 0600 in the per-user transfer folder, hashed as it arrives.
struct ArchiveTransfer {
  SignedRelease release;
  std::optional<std::filesystem::path> directory;
  ProgressCallback progress;
  std::function<void(UpdateResult<std::filesystem::path>)> done;
  std::shared_ptr<UpdateCancellation> cancellation;
  BoundedUpdateDownload bounded;
  std::filesystem::path temporary;
  // -1 while no file is open; the destructor closes a descriptor still open but leaves the file in
  // place.
  int fd = -1;
  std::int64_t written = 0;
  std::int64_t expected = -1;
  crypto::Sha256 hasher;

  ArchiveTransfer(const SignedRelease& r, ProgressCallback p)
      : release(r), progress(p), bounded(r.size, p) {}
  ~ArchiveTransfer() {
    if (fd >= 0) close(fd);
  }

  void open(const std::filesystem::path& folder) {
    updatefiles::ensurePrivateFolder(folder);
    const std::filesystem::path name = folder / ("marrowfinch-update-" + Uuid::random().string() + ".zip");
    // O_EXCL with O_NOFOLLOW fails on any existing entry at the name, link included, so bytes only
    // go into a file just created, readable by the user alone.
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw SystemError(classifyErrno(errno, true));
    // Only a file this transfer created is ever removed by discard().
    temporary = name;
  }

  void write(const char* data, std::size_t size) {
    // write may accept fewer bytes than asked, so the loop resumes from the offset reached and
    // retries on EINTR.
    for (std::size_t done = 0; done < size;) {
      ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw SystemError(classifyErrno(errno, true));
      done += static_cast<std::size_t>(n);
    }
    // The chunk is hashed only after all of it is written, so the digest covers exactly the bytes
    // on disk.
    hasher.update(data, size);
  }

  // A body that did not finish is the transfer's own scratch file: remove it.
  void discard() {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
    if (!temporary.empty()) unlink(temporary.c_str());
  }

  std::filesystem::path finish() {
    struct stat opened {};
    if (fstat(fd, &opened) != 0) throw SystemError(classifyErrno(errno));
    int closing = close(fd);
    fd = -1;
    // close can report a failed write, so its result is checked before the file is trusted.
    if (closing != 0) throw SystemError(classifyErrno(errno, true));
    const std::string digest = crypto::hex(hasher.finish());
    if (progress) progress(UpdateProgress{UpdateProgress::Stage::verifying, release.size, release.size});
    // The file check on the name, with the digest taken while the bytes
    // arrived: the file is ours (O_EXCL in a 0700 folder) and is the same inode.
    struct stat st {};
    if (lstat(temporary.c_str(), &st) != 0) throw SystemError(classifyErrno(errno));
    // The name must still be a regular file, the inode that was written, of the declared size, and
    // the streamed digest must match the record.
    if (!S_ISREG(st.st_mode) || st.st_ino != opened.st_ino || st.st_dev != opened.st_dev ||
        st.st_size != release.size || digest != release.sha256) {
      throw UpdateException(UpdateError::invalidResponse);
    }
    std::filesystem::path folder = directory ? *directory : files::downloadsFolder();
    if (!directory) files::createDirectories(folder);
    // Eight characters of a random UUID keep repeated downloads of one version apart at the
    // destination.
    const std::string name = "Marrowfinch-" + release.version + "-公开版-" + Uuid::random().string().substr(0, 8) + ".zip";
    std::filesystem::path destination = folder / name;
    updatefiles::moveWithoutReplacing(temporary, destination);
    return destination;
  }
};

}  // namespace

std::shared_ptr<UpdateCancellation> SignedUpdates::download(
    SoupSession* session, const SignedRelease& release, std::optional<std::filesystem::path> directory,
    ProgressCallback progress, std::function<void(UpdateResult<std::filesystem::path>)> done, DownloadOptions options,
    std::shared_ptr<UpdateCancellation> cancellation) {
  if (!cancellation) cancellation = std::make_shared<UpdateCancellation>();
  auto transfer = std::make_shared<ArchiveTransfer>(release, progress);
  // The URL must equal the one derived from version and architecture and pass safeUpdateURL, and
  // the size must be 1 byte to 64 MiB.
  if (release.downloadURL != release.expectedDownloadURL() || release.size < 1 ||
      release.size > feedformat::maximumArchive || !SupportTools::safeUpdateURL(release.downloadURL)) {
    failLater(std::move(done), updateError(UpdateError::invalidSource));
    return cancellation;
  }
  SoupMessage* message = soup_message_new("GET", release.downloadURL.c_str());
  if (!message) {
    failLater(std::move(done), updateError(UpdateError::invalidSource));
    return cancellation;
  }
  if (progress) progress(UpdateProgress{UpdateProgress::Stage::downloading, 0, release.size});
  transfer->directory = std::move(directory);
  transfer->done = std::move(done);
  transfer->cancellation = cancellation;
  const std::filesystem::path folder =
      options.temporaryFolder.empty() ? updatefiles::transferFolder() : options.temporaryFolder;
  const std::string requested = UpdateTransfer::uriText(message);

  UpdateTransfer::Handlers handlers;
  handlers.response = [transfer, requested, folder](SoupMessage* m) {
    if (soup_message_get_status(m) != SOUP_STATUS_OK || UpdateTransfer::uriText(m) != requested) {
      throw UpdateException(UpdateError::invalidResponse);
    }
    SoupMessageHeaders* headers = soup_message_get_response_headers(m);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      // Only a length-delimited response sets expected; other responses keep -1 and rely on the
      // data handler's count.
      transfer->expected = soup_message_headers_get_content_length(headers);
    }
    // A longer announced length stops the transfer before the body; no byte
    // has been written yet, so there is no progress to report.
    if (transfer->expected > transfer->bounded.maximum()) throw SystemError(transferCancelledError());
    // The scratch file is created only after the response is accepted, so a refused response
    // leaves nothing on disk.
    transfer->open(folder);
  };
  handlers.data = [transfer](const char* data, std::size_t size) {
    // The new total is checked before writing: with size 1000 and 900 written, a 200-byte chunk
    // gives 1100 and cancels with none of it written.
    std::int64_t total = transfer->written + static_cast<std::int64_t>(size);
    if (total > transfer->bounded.maximum()) throw SystemError(transferCancelledError());
    transfer->write(data, size);
    transfer->written = total;
    if (!transfer->bounded.didWriteData(total, transfer->expected)) throw SystemError(transferCancelledError());
  };
  handlers.complete = [transfer](std::exception_ptr error) {
    // done is moved out first, so the transfer drops the callback and no later path can call it
    // again.
    auto finish = std::move(transfer->done);
    // A cancelled transfer that ended without an error is still reported as a cancellation, never
    // as success.
    if (!error && transfer->cancellation->isCancelled()) error = systemError(cancellationError());
    if (error) {
      // Any failure removes the partial scratch file before done is called.
      transfer->discard();
      finish(UpdateResult<std::filesystem::path>::failure(error));
      return;
    }
    try {
      finish(UpdateResult<std::filesystem::path>::success(transfer->finish()));
    } catch (...) {
      finish(UpdateResult<std::filesystem::path>::failure(std::current_exception()));
    }
  };
  UpdateTransfer::start(session, message, options.limits, cancellation, std::move(handlers), 262144);
  return cancellation;
}

}  // namespace mrf
