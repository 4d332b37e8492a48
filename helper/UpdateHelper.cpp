/*
 * Installs a prepared update job for an application that is quitting. main checks the arguments,
 * reloads and re-verifies the job, confirms the given process is the application being replaced,
 * waits for it to exit, fetches the signed feed again to confirm the release is still offered,
 * then installs under an exclusive lock. The process checks read /proc: each process's exe link,
 * its stat state, and a scan of every numeric entry. Once the job directory is known, any failure
 * ends in a "failed" receipt there, unless a rolled-back receipt is already present.
 */
#include "helper/UpdateHelper.h"

#include "platform/Files.h"
#include "update/InstallIssue.h"
#include "update/UpdateTransfer.h"

#include <dirent.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <system_error>

namespace mrf {

namespace fs = std::filesystem;

namespace {

// Throws, so that main's outer handler puts this issue's message into the receipt.
[[noreturn]] void issue(InstallIssue i) { throw InstallIssueError(i); }

// The receipt message for any failure that is not an InstallIssueError.
constexpr const char* generalFailure = "网络或安装校验未通过，保留现有应用与备份。";

// Empty when the process's exe link cannot be read, as for a process that no longer exists.
std::optional<fs::path> executableOf(pid_t pid) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

// Only a bundle's main executable (in Contents/MacOS) counts as an application.
bool isApplicationExecutable(const fs::path& executable) { return executable.parent_path().filename() == "MacOS"; }

// Links are resolved by fs::canonical; the result is empty when the executable is in no bundle or
// the bundle path cannot be resolved.
std::optional<fs::path> bundleOfApplication(const fs::path& executable) {
  const fs::path bundle = files::bundleOfExecutable(executable);
  if (bundle.empty()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::canonical(bundle, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// Splits the seconds into whole seconds and nanoseconds: 0.25 gives {0, 250000000}. Any nonzero
// result from clock_nanosleep is thrown as EINTR.
void sleepFor(double seconds) {
  timespec request{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  if (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, nullptr) != 0) {
    throw SystemError(posixError(EINTR));
  }
}

}  // namespace

UpdateHelper::UpdateHelper(UpdateHelperOptions options) : options_(std::move(options)) {}

// Empty text, a lone sign or any non-digit gives nullopt.
std::optional<pid_t> UpdateHelper::parseProcessIdentifier(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Stopping once the value passes INT32_MAX + 1 keeps long digit strings from overflowing
    // int64, and the +1 lets "-2147483648" through to become INT32_MIN, while "2147483648" fails
    // the range check below.
    if (value > std::int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<pid_t>(value);
}

// The outer optional separates "no running application" from "an application whose bundle could
// not be found" (inner empty).
std::optional<std::optional<fs::path>> UpdateHelper::runningApplication(pid_t pid) {
  auto exe = executableOf(pid);
  // Any other process (a reused identifier, a tool) is no running application.
  if (!exe || !isApplicationExecutable(*exe)) return std::nullopt;
  return bundleOfApplication(*exe);
}

bool UpdateHelper::applicationRunningAt(const fs::path& target) {
  // If /proc cannot be opened, nothing counts as running.
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* d = readdir(proc)) {
    auto pid = parseProcessIdentifier(d->d_name);
    // Skips non-process entries, this helper itself, and names with a sign, which
    // parseProcessIdentifier accepts but which are not /proc process names.
    if (!pid || *pid < 1 || *pid == getpid() || !std::isdigit(static_cast<unsigned char>(d->d_name[0]))) continue;
    auto app = runningApplication(*pid);
    if (app && *app && **app == target) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

bool UpdateHelper::processAlive(pid_t pid) {
  // A signal-0 probe succeeds, or fails with EPERM, for a process that exists; any other error
  // counts as gone.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter sits two characters after the last ')', found from the right because the
  // command name may itself contain parentheses. An unreadable stat counts as alive.
  const auto close = line.rfind(')');
  if (close != std::string::npos && close + 2 < line.size()) {
    const char state = line[close + 2];
    if (state == 'Z' || state == 'X') return false;
  }
  return true;
}

SignedRelease UpdateHelper::fetchFeed(const SignedRelease& release) {
  // Spins the thread-default main context until check's callback stores a result, then drops the
  // session reference before returning result->get().
  SoupSession* session = options_.session ? options_.session() : makeUpdateSession();
  std::optional<UpdateResult<SignedRelease>> result;
  FeedOptions feedOptions;
  feedOptions.publicKey = options_.feedKey;
  SignedUpdates::check(session, release.feedURL(), [&](UpdateResult<SignedRelease> r) { result = std::move(r); },
                       feedOptions);
  GMainContext* context = g_main_context_get_thread_default();
  while (!result) g_main_context_iteration(context, TRUE);
  g_object_unref(session);
  return result->get();
}

int UpdateHelper::main(const std::vector<std::string>& arguments) {
  std::optional<fs::path> jobDirectory;
  std::optional<SignedRelease> release;
  try {
    // 1. Arguments.
    if (arguments.size() != 4 || arguments[1] != "--job") issue(InstallIssue::transaction);
    auto pid = parseProcessIdentifier(arguments[3]);
    // Refuses process 1 and the helper's own id.
    if (!pid || *pid < 2 || *pid == getpid()) issue(InstallIssue::transaction);
    // 2, 3. The job, verified again.
    const fs::path updates = UpdateInstaller::root();
    const fs::path directory = fs::path(arguments[2]).lexically_normal();
    LoadedJob loaded = UpdateInstaller::loadJob(directory, updates, options_.feedKey);
    // Set only after loadJob returns, so a failure before this writes no receipt.
    jobDirectory = directory;
    release = loaded.release;
    const InstallJob& job = loaded.job;
    // 4, 5. The caller must be the application being replaced.
    const fs::path target = fs::path(job.target).lexically_normal();
    // If the process is no running application, the identity check is skipped; if it is one, its
    // bundle must be the target.
    if (auto caller = runningApplication(*pid)) {
      if (!*caller || **caller != target) issue(InstallIssue::identity);
    }
    // 6. Wait for it to end.
    const double deadline = static_cast<double>(g_get_real_time()) / 1e6 + options_.waitSeconds;
    while (true) {
      // Once the caller has exited, no other instance of the target may still be running.
      if (!processAlive(*pid)) {
        if (applicationRunningAt(target)) issue(InstallIssue::running);
        break;
      }
      if (static_cast<double>(g_get_real_time()) / 1e6 >= deadline) issue(InstallIssue::running);
      sleepFor(options_.pollSeconds);
    }
    // 7, 8. The feed must still offer this very release to this installation.
    const SignedRelease current = fetchFeed(*release);
    if (!(current == *release) || !current.permitsAutomaticInstall(job.device)) issue(InstallIssue::stale);
    // 9 to 11. Install under the exclusive lock.
    const int lock = UpdateInstaller::lock(target, true);
    try {
      // Checked again under the lock, since an instance could have started during the feed fetch.
      // Both paths release the lock; the rethrow hands the error to the receipt writer.
      if (applicationRunningAt(target)) issue(InstallIssue::running);
      UpdateInstaller::install(job, *release, directory, {}, options_.observer);
    } catch (...) {
      UpdateInstaller::unlock(lock);
      throw;
    }
    UpdateInstaller::unlock(lock);
    return 0;
  } catch (...) {
    if (!jobDirectory) return 1;
    const fs::path receiptFile = *jobDirectory / "receipt.json";
    std::optional<InstallReceipt> previous;
    try {
      previous = UpdateInstaller::readReceipt(receiptFile);
    } catch (...) {
    }
    // A rolled-back receipt is left as it is.
    if (previous && previous->status == receiptstatus::rolledBack) return 1;
    InstallReceipt failed;
    failed.status = receiptstatus::failed;
    // release is assigned right after jobDirectory, so it is present here.
    failed.version = release->version;
    if (previous) failed.backup = previous->backup;
    try {
      // Rethrowing inside the handler picks the message by the current exception's type.
      throw;
    } catch (const InstallIssueError& e) {
      failed.message = message(e.issue);
    } catch (...) {
      failed.message = generalFailure;
    }
    try {
      // A failure to write the receipt is ignored; the exit status stays 1.
      UpdateInstaller::write(failed, receiptFile);
    } catch (...) {
    }
    return 1;
  }
}

}  // namespace mrf
