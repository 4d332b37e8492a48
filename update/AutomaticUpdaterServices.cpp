/*
 * Connects the updater's abstract services to the real installer and feed. Each call forwards to
 * UpdateInstaller or SignedUpdates. Each network operation gets a new update session, and a
 * completion wrapper aborts and releases that session before passing the result on.
 * systemUpdaterServices is the only way to get this implementation, because the class sits in an
 * unnamed namespace.
 */
#include <glib.h>
#include <libsoup/soup.h>

#include "update/AutomaticUpdater.h"

namespace mrf {

namespace fs = std::filesystem;

namespace {

// Each feed fetch and preparation gets an update session of its own, dropped
// when the operation ends.
template <typename T>
std::function<void(UpdateResult<T>)> releasing(SoupSession* session, std::function<void(UpdateResult<T>)> done) {
  // The wrapper owns the session's reference: abort and unref run before the caller's completion,
  // so the session ends with the operation and done never sees it.
  return [session, done = std::move(done)](UpdateResult<T> result) {
    soup_session_abort(session);
    g_object_unref(session);
    done(std::move(result));
  };
}

class SystemUpdaterServices final : public UpdaterServices {
 public:
  int lock(const fs::path& target, bool exclusive) override { return UpdateInstaller::lock(target, exclusive); }
  void unlock(int descriptor) override { UpdateInstaller::unlock(descriptor); }
  fs::path root() override { return UpdateInstaller::root(); }
  void privateDirectory(const fs::path& folder) override { UpdateInstaller::privateDirectory(folder); }
  InstallReceipt readReceipt(const fs::path& file) override { return UpdateInstaller::readReceipt(file); }
  LoadedJob loadJob(const fs::path& jobDirectory, const fs::path& root) override {
    return UpdateInstaller::loadJob(jobDirectory, root);
  }
  void validateTarget(const fs::path& target) override { UpdateInstaller::validateTarget(target); }

  // The check always reads the public feed address, and the session made here is freed by the
  // releasing wrapper when the offer completes.
  std::shared_ptr<UpdateCancellation> offer(std::function<void(UpdateResult<UpdateOffer>)> done) override {
    SoupSession* session = makeUpdateSession();
    return SignedUpdates::offer(session, SignedRelease::publicFeed(), releasing(session, std::move(done)));
  }

  std::shared_ptr<UpdateCancellation> prepare(const UpdateOffer& offer, const fs::path& target,
                                              const std::string& device, const fs::path& jobDirectory,
                                              ProgressCallback progress,
                                              std::function<void(UpdateResult<InstallJob>)> done) override {
    SoupSession* session = makeUpdateSession();
    return UpdateInstaller::prepare(session, offer, target, device, jobDirectory, std::move(progress),
                                    releasing(session, std::move(done)));
  }

  void startHelper(const fs::path& helper, const std::vector<std::string>& arguments) override {
    UpdateInstaller::verifyAndStartHelper(helper, arguments);
  }

  // g_usleep takes microseconds, so a wait of 0.1 s becomes 100000, and the cast drops anything
  // below one microsecond.
  void sleep(double seconds) override { g_usleep(static_cast<gulong>(seconds * 1e6)); }
};

}  // namespace

std::unique_ptr<UpdaterServices> systemUpdaterServices() { return std::make_unique<SystemUpdaterServices>(); }

}  // namespace mrf
