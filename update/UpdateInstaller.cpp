// Application validation and the two system tools.
#include "update/UpdateInstaller.h"

#include "mrf/BuildConfig.h"
#include "platform/CodeSeal.h"
#include "platform/Descriptor.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "update/InstallIssue.h"
#include "update/PrivateFolder.h"
#include "update/UpdateArchive.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

// The child started by posix_spawn receives this process's environment unchanged.
extern char** environ;

namespace mrf {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void issue(InstallIssue i) { throw InstallIssueError(i); }

using updatefiles::fileFailure;

// Nesting beyond this depth is refused as an identity issue, so a deeply nested property list
// cannot exhaust the stack.
constexpr std::size_t maximumPlistDepth = 64;

Json plistToJson(plist_t node, std::size_t depth) {
  if (depth > maximumPlistDepth) issue(InstallIssue::identity);
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return Json(v != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return Json(v);
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return Json(v);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* v = nullptr;
      plist_get_string_val(node, &v);
      // The library returns an allocated copy that is freed here after it has been copied into
      // text.
      std::string text = v ? v : "";
      free(v);
      return Json(std::move(text));
    }
    case PLIST_ARRAY: {
      Json out = Json::array();
      const uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) out.push_back(plistToJson(plist_array_get_item(node, i), depth + 1));
      return out;
    }
    case PLIST_DICT: {
      Json out = Json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // A null key marks the end of the dictionary. The key is freed only after being copied
        // into the JSON object.
        if (!key) break;
        out[std::string(key)] = plistToJson(value, depth + 1);
        free(key);
      }
      free(it);
      return out;
    }
    default:
      // Data, dates and identifiers: nothing here reads them.
      return Json();
  }
}

// A missing key, a non-string value or a different string all give false.
bool hasText(const Json& object, const char* key, std::string_view expected) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get<std::string>() == expected;
}

void requireIdentity(const Json& plist) {
  if (!hasText(plist, "CFBundleIdentifier", UpdateInstaller::bundleID())) issue(InstallIssue::identity);
  if (!hasText(plist, "CFBundleExecutable", UpdateInstaller::executableName)) issue(InstallIssue::identity);
}

// "2.1.0.7" -> "2.1.0"; empty parts are left out.
std::string shortVersion(std::string_view version) {
  std::string out;
  int kept = 0;
  for (std::string_view part : text::split(version, '.')) {
    if (part.empty()) continue;
    if (kept == 3) break;
    // Only the first three non-empty parts are kept, so "1..2" gives "1.2".
    if (kept++) out += '.';
    out += part;
  }
  return out;
}

bool hasDotSegment(const std::string& path) {
  for (std::string_view part : text::split(path, '/')) {
    if (part == "." || part == "..") return true;
  }
  return false;
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

[[noreturn]] void toolFailed() { issue(InstallIssue::identity); }

}  // namespace

const char* UpdateInstaller::bundleID() { return build::bundleIdentifier; }

// Each property-list failure here is thrown as a system or identity error for the caller to
// classify.
Json UpdateInstaller::propertyList(const fs::path& file) {
  const std::string data = updatefiles::readSmallFile(file, maximumPropertyList, InstallIssue::identity);
  plist_t root = nullptr;
  // Empty data is not parsed, so it leaves root null and is reported as a corrupt property list.
  if (!data.empty()) plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) {
    throw SystemError(PortableError{errordomain::cocoa, cocoaerror::propertyListReadCorrupt,
                                    "not a property list: " + file.string()});
  }
  // Frees the parsed tree on every exit, including the throw for a non-dictionary root and any
  // throw from plistToJson.
  struct Free {
    plist_t node;
    ~Free() { plist_free(node); }
  } owner{root};
  if (plist_get_node_type(root) != PLIST_DICT) issue(InstallIssue::identity);
  return plistToJson(root, 0);
}

Json UpdateInstaller::validateTarget(const fs::path& bundle) {
  const std::string given = withoutTrailingSlash(bundle.string());
  // Location.
  if (given.empty() || given.front() != '/' || hasDotSegment(given)) issue(InstallIssue::location);
  const std::string standardized = fs::path(given).lexically_normal().string();
  std::error_code ec;
  // Links resolved as far as the path exists; a missing bundle fails below.
  const fs::path resolved = fs::weakly_canonical(standardized, ec);
  if (ec) fileFailure(ec.value(), standardized);
  // weakly_canonical resolves links in the existing part of the path, so any link on the way makes
  // the result differ from the lexical form and is refused.
  if (resolved.string() != standardized) issue(InstallIssue::location);
  const fs::path path(standardized);
  if (path.extension() != ".app") issue(InstallIssue::location);
  // Quarantined copies and mounted volumes (disk images, removable media).
  if (standardized.find("/AppTranslocation/") != std::string::npos) issue(InstallIssue::location);
  for (const char* mounted : {"/Volumes/", "/media/", "/run/media/"}) {
    if (standardized.rfind(mounted, 0) == 0) issue(InstallIssue::location);
  }
  // No folder above the bundle may end in ".app", which refuses a bundle nested inside another
  // bundle.
  for (const auto& part : path.parent_path()) {
    const std::string name = part.string();
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".app") == 0) issue(InstallIssue::location);
  }
  struct stat st {};
  // lstat does not follow a link at the bundle path itself, so only a real directory passes the
  // next check.
  if (lstat(standardized.c_str(), &st) != 0) fileFailure(errno, standardized);
  if (!S_ISDIR(st.st_mode)) issue(InstallIssue::location);
  // Writability: no attempt to gain more rights.
  if (access(standardized.c_str(), W_OK) != 0 || access(path.parent_path().c_str(), W_OK) != 0) {
    issue(InstallIssue::permission);
  }
  // Identity.
  Json plist = propertyList(path / "Contents/Info.plist");
  requireIdentity(plist);
  return plist;
}

Json UpdateInstaller::metadata(const fs::path& bundle) {
  const fs::path file = bundle / metadataPath;
  // Read failures are turned into file errors: missing gives ENOENT, too large gives EFBIG, and
  // any other status its own errno, or EIO when it has none.
  auto read = files::readBounded(file, maximumMetadata);
  if (read.status == files::ReadStatus::missing) fileFailure(ENOENT, file);
  if (read.status == files::ReadStatus::tooLarge) fileFailure(EFBIG, file);
  if (read.status != files::ReadStatus::ok) fileFailure(read.error ? read.error : EIO, file);
  // A top-level scalar parses here, so callers that need an object must check for one, as
  // validateApplication does.
  return json::parse(read.data, {.allowTopLevelScalar = true});
}

void UpdateInstaller::validateApplication(const fs::path& bundle, const SignedRelease& release) {
  // Contents: links and special files refused, at most 10,000 entries.
  {
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::skip_permission_denied, ec);
    if (ec) issue(InstallIssue::identity);
    std::size_t count = 0;
    // Directories count toward the entry limit as well. symlink_status does not follow links, so a
    // link is seen as a link and refused.
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) fileFailure(ec.value(), bundle);
      const fs::file_status status = it->symlink_status(ec);
      if (ec) fileFailure(ec.value(), it->path());
      if (++count > maximumEntries) issue(InstallIssue::identity);
      if (fs::is_symlink(status)) issue(InstallIssue::identity);
      if (!fs::is_regular_file(status) && !fs::is_directory(status)) issue(InstallIssue::identity);
    }
    if (ec) fileFailure(ec.value(), bundle);
  }
  // Identity and versions.
  const Json plist = propertyList(bundle / "Contents/Info.plist");
  requireIdentity(plist);
  // The plist carries the three-part short form of the release version, and the bundle version
  // must equal the release build.
  if (!hasText(plist, "CFBundleShortVersionString", shortVersion(release.version))) issue(InstallIssue::identity);
  if (!hasText(plist, "CFBundleVersion", release.build)) issue(InstallIssue::identity);
  // Metadata of the new bundle.
  const Json metadata = UpdateInstaller::metadata(bundle);
  if (!metadata.is_object()) issue(InstallIssue::identity);
  if (!hasText(metadata, "version", release.version) || !hasText(metadata, "build", release.build) ||
      !hasText(metadata, "architecture", release.architecture) ||
      !hasText(metadata, "edition", SignedRelease::edition)) {
    issue(InstallIssue::identity);
  }
  // The seal.
  run(codesign, {"--verify", "--deep", "--strict", bundle.string()});
}

VerifiedHelper UpdateInstaller::openHelper(const fs::path& helper) {
  // Non-blocking, so a pipe planted at the path cannot hold up the quit.
  Descriptor file(open(helper.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!file) toolFailed();
  // The seal is checked on the open descriptor. VerifiedHelper keeps that descriptor, so the file
  // that was checked is the one startHelper launches.
  if (!CodeSeal::verifyFile(file.get(), helper.string()).ok()) toolFailed();
  return VerifiedHelper(std::move(file), helper);
}

void UpdateInstaller::startHelper(const VerifiedHelper& helper, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{helper.path().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process::startDetached(helper.descriptor(), argv);
}

void UpdateInstaller::verifyAndStartHelper(const fs::path& helper, const std::vector<std::string>& arguments) {
  startHelper(openHelper(helper), arguments);
}

void UpdateInstaller::run(const std::string& executable, const std::vector<std::string>& arguments) {
  // codesign and ditto are never spawned. Their two accepted argument shapes are carried out
  // in-process, and any other shape is refused.
  if (executable == codesign) {
    SealVerdict verdict;
    if (arguments.size() == 4 && arguments[0] == "--verify" && arguments[1] == "--deep" && arguments[2] == "--strict") {
      verdict = CodeSeal::verifyBundle(arguments[3]);
    } else if (arguments.size() == 3 && arguments[0] == "--verify" && arguments[1] == "--strict") {
      verdict = CodeSeal::verifyFile(arguments[2]);
    } else {
      toolFailed();
    }
    if (!verdict.ok()) toolFailed();
    return;
  }
  if (executable == ditto) {
    if (arguments.size() != 4 || arguments[0] != "-x" || arguments[1] != "-k") toolFailed();
    try {
      UpdateArchive::extractFile(arguments[2], arguments[3]);
    } catch (...) {
      toolFailed();
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and error go to /dev/null, so the only result read is its exit
  // status.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so executable must be a path to the program.
  const int started = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) fileFailure(started, executable);
  int status = 0;
  // waitpid is retried when a signal interrupts it. Any other error is reported against the
  // executable.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fileFailure(errno, executable);
  }
  // A child killed by a signal counts as failure, the same as a non-zero exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) toolFailed();
}

}  // namespace mrf
