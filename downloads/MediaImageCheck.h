#pragma once
// Proves an image file complete with its own codec library: the first and the
// last frame must decode to the end, and the file must be whole. Decoding is
// strict (a truncated or corrupt stream fails) and capped (a frame of more
// than maxPixels pixels fails before its buffers exist), and rows are decoded
// one at a time or scaled down, so memory stays small.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "downloads/MediaFileReader.h"

namespace mrf {

class MediaImageCheck {
 public:
  MediaImageCheck() = delete;

  // The type identifier of the image the head starts, if it is one we know
  // (see MediaTypes); none for anything else.
  static std::optional<std::string_view> sniff(const unsigned char* head, std::size_t count);
  // Decodes the first and last frame of an image of that type. Throws
  // MediaDownloadError(empty) when the image is incomplete, damaged or too
  // large, the cancellation error before each frame, SystemError on a read error.
  static void verify(std::string_view identifier, MediaFileReader& file);

  static constexpr std::uint64_t maxPixels = std::uint64_t{1} << 26;     // 8192 x 8192
  static constexpr std::uint64_t maxBufferedBytes = std::uint64_t{128} << 20;  // whole-file decoders (WebP)
  static constexpr std::uint64_t maxJpegMemory = std::uint64_t{256} << 20;
  static constexpr int maxJpegScans = 100;
  static constexpr std::uint64_t maxGifFrames = 100'000;
  static constexpr int thumbnailSize = 64;
};

}  // namespace mrf
