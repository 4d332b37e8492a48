#pragma once
// Where media files are saved: the user's Downloads folder by default, or a
// folder the user chose on the settings page, kept across launches as a
// folder bookmark in user defaults. Main thread only.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/Json.h"

namespace mrf {

class UserDefaults;

class MediaDownloadFolder {
 public:
  // `fallback` defaults to the user's Downloads folder (files::downloadsFolder()).
  // The defaults object must outlive this one.
  explicit MediaDownloadFolder(UserDefaults& defaults, std::optional<std::filesystem::path> fallback = std::nullopt);

  // The folder to save into. Throws MediaDownloadError(folder).
  std::filesystem::path resolve() const;
  // resolve() for a save about to be written, or for showing the folder
  // before the first save: the default folder is made, with its parents
  // (0755), when it is missing, as a fresh account may have no Downloads
  // folder yet. A folder the user chose is never made.
  std::filesystem::path resolveForSaving() const;
  // Validates and stores the folder the user picked. Throws
  // MediaDownloadError(folder), or the bookmark's SystemError; nothing is
  // stored then.
  void select(const std::filesystem::path& folder);
  // Succeeds for an absolute path to a writable folder; else throws MediaDownloadError(folder).
  static void validate(const std::filesystem::path& folder);
  // Back to the default folder; the bookmark stays stored.
  void useDefault();
  // The settings page's record: exactly "path", "isDefault" and "available". Never throws.
  Json snapshot() const;

  UserDefaults& defaults() const { return defaults_; }
  const std::filesystem::path& fallback() const { return fallback_; }

  static constexpr std::string_view bookmarkKey = "marrowfinch.mediaDownloads.bookmark";
  static constexpr std::string_view modeKey = "marrowfinch.mediaDownloads.folderMode";
  static constexpr std::string_view unavailablePath = "原下载文件夹暂不可用";

 private:
  bool isCustom() const;

  UserDefaults& defaults_;
  std::filesystem::path fallback_;
};

}  // namespace mrf
