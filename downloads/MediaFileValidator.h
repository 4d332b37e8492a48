#pragma once
// Decides, before a finished download is moved into the save folder, whether
// the file is a complete image, WebM video or ISO base media (MP4, M4V,
// QuickTime) video, and which extension it must be saved under. It only reads
// the file; containers are checked by walking their headers, skipping
// payloads, and images by decoding their first and last frame.
//
// Blocking: run it on a worker thread, never on the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/MediaFileReader.h"

namespace mrf {

class MediaFileValidator {
 public:
  MediaFileValidator() = delete;

  // The extension to save under ("webm", "mov", "m4v", "mp4" or the image's
  // own). Throws MediaDownloadError (empty, unsupported), the cancellation
  // error when `cancellable` is cancelled (at the start, before each frame
  // decode and before each element or box header), or SystemError for a file
  // that cannot be opened or read.
  static std::string inspect(const std::filesystem::path& file, std::optional<std::int64_t> expectedLength,
                             std::string_view preferredExtension, GCancellable* cancellable = nullptr,
                             MediaCheckStats* stats = nullptr);
  // The same on an open descriptor, which stays open.
  static std::string inspect(int fd, std::optional<std::int64_t> expectedLength, std::string_view preferredExtension,
                             GCancellable* cancellable = nullptr, MediaCheckStats* stats = nullptr);

  static constexpr std::size_t headSize = 4096;
  static constexpr std::uint64_t elementLimit = 999'999;
  static constexpr std::uint64_t boxLimit = 99'999;
};

}  // namespace mrf
