/*
 * Resolves and stores the folder that media downloads are saved into. resolve() returns the
 * fallback unless the mode key holds "custom"; in that case it resolves the stored bookmark and
 * renews it when stale. resolveForSaving() also creates the default folder when it is missing,
 * select() validates a folder before writing the bookmark and then the mode, and snapshot() packs
 * the result for the settings page. Every failure to reach the folder surfaces as
 * MediaDownloadError(folder).
 */
#include "downloads/MediaDownloadFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "downloads/MediaDownloadError.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/FolderBookmark.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"

namespace mrf {

namespace {

// Turns every folder failure into the single folder case, so callers never see the bookmark or
// stat error underneath.
[[noreturn]] void folderError() { throw MediaDownloadError(MediaDownloadError::folder); }

}  // namespace

MediaDownloadFolder::MediaDownloadFolder(UserDefaults& defaults, std::optional<std::filesystem::path> fallback)
    : defaults_(defaults), fallback_(fallback ? std::move(*fallback) : files::downloadsFolder()) {}

// Any mode value other than "custom", including an absent one, means the default folder.
bool MediaDownloadFolder::isCustom() const { return defaults_.stringValue(modeKey) == "custom"; }

std::filesystem::path MediaDownloadFolder::resolve() const {
  if (!isCustom()) return fallback_;
  std::optional<std::string> data = defaults_.stringValue(bookmarkKey);
  // Custom mode without a stored bookmark cannot name a folder, so it fails rather than quietly
  // using the fallback.
  if (!data) folderError();
  FolderBookmark::Resolution resolution;
  try {
    resolution = FolderBookmark::resolve(*data);
  } catch (...) {
    folderError();
  }
  // A stale bookmark still resolved, so it is re-created from the resolved folder and later
  // launches keep finding it.
  if (resolution.stale) {
    std::string renewed;
    try {
      renewed = FolderBookmark::create(resolution.folder);
    } catch (...) {
      folderError();
    }
    try {
      defaults_.set(bookmarkKey, renewed);
    } catch (const SystemError&) {
      // The folder itself is fine; the renewal is tried again next time.
    }
  }
  return resolution.folder;
}

std::filesystem::path MediaDownloadFolder::resolveForSaving() const {
  std::filesystem::path folder = resolve();
  if (!isCustom()) {
    try {
      files::createDirectories(folder, 0755);
    } catch (const SystemError&) {
      // Not made (a read-only parent, a file in its place): validate() says so.
    }
  }
  return folder;
}

void MediaDownloadFolder::select(const std::filesystem::path& folder) {
  validate(folder);
  std::string bookmark = FolderBookmark::create(folder);
  // The bookmark is written before the mode, so a failure while storing the bookmark leaves the
  // mode as it was.
  defaults_.set(bookmarkKey, bookmark);
  defaults_.set(modeKey, "custom");
}

void MediaDownloadFolder::validate(const std::filesystem::path& folder) {
  // Empty or relative paths are refused before any system call.
  if (folder.empty() || !folder.is_absolute()) folderError();
  struct stat st;
  // stat follows symlinks, so a link to a directory passes as that directory.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folderError();
  // Creating a file in a folder takes both write and search permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) folderError();
}

void MediaDownloadFolder::useDefault() { defaults_.set(modeKey, "default"); }

// Both outcomes fill the same keys, so the record's shape never varies.
Json MediaDownloadFolder::snapshot() const {
  Json record = Json::object();
  try {
    std::string path = resolve().string();
    // Only valid UTF-8 is stored as is; any other path goes through the UTF-32 round trip first.
    record["path"] = text::isValidUtf8(path) ? path : text::fromUtf32(text::toUtf32(path));
    record["available"] = true;
  } catch (...) {
    record["path"] = std::string(unavailablePath);
    record["available"] = false;
  }
  // isDefault comes from the mode alone, so it is set even when the folder is unavailable.
  record["isDefault"] = !isCustom();
  return record;
}

}  // namespace mrf
