#include <glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include "platform/Error.h"
#include "update/AutomaticUpdater.h"

namespace mrf {

namespace fs = std::filesystem;

namespace {

// Each feed fetch and preparation gets an update session of its own, dropped
// when the operation ends.
template <typename T>
std::function<void(UpdateResult<T>)> releasing(SoupSession* session, std::function<void(UpdateResult<T>)> done) {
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

  void verifyHelper(const fs::path& helper) override {
    UpdateInstaller::run(UpdateInstaller::codesign, {"--verify", "--strict", helper.string()});
  }

  void spawn(const fs::path& executable, const std::vector<std::string>& arguments) override {
    std::vector<std::string> argv{executable.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    GError* error = nullptr;
    // Its own session, so the end of the application's terminal or process
    // group does not end the install.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, raw.data(), nullptr, flags, [](gpointer) { setsid(); }, nullptr, nullptr,
                       &error)) {
      PortableError failure = classifyGError(error);
      g_error_free(error);
      throw SystemError(failure);
    }
  }

  void sleep(double seconds) override { g_usleep(static_cast<gulong>(seconds * 1e6)); }
};

}  // namespace

std::unique_ptr<UpdaterServices> systemUpdaterServices() { return std::make_unique<SystemUpdaterServices>(); }

}  // namespace mrf
