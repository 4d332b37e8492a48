#pragma once
// Small images made with the codec libraries themselves, in memory.
#include <optional>
#include <string>
#include <vector>

namespace mrf::test::images {

std::string png(int width, int height, bool interlaced = false);
// An animated PNG of `frames` equal frames; frame `damaged` (1-based) gets a
// broken zlib stream (with valid chunk CRCs) when given. Without
// `defaultIsFirstFrame` the default image is not part of the animation.
std::string apng(int width, int height, int frames, bool interlaced = false, std::optional<int> damaged = std::nullopt,
                 bool defaultIsFirstFrame = true);
std::string jpeg(int width, int height, bool progressive = false);
// One frame per entry; each frame is width x height.
std::string gif(int width, int height, int frames);
std::string webpLossy(int width, int height);
std::string webpLossless(int width, int height);
// An animated WebP of `frames` lossless frames; frame `damaged` (1-based) gets
// a broken bitstream when given.
std::string webpAnimated(int width, int height, int frames, std::optional<int> damaged = std::nullopt);
// Encoded through libheif; nullopt when no encoder for the format is present.
std::optional<std::string> heic(int width, int height);
std::optional<std::string> avif(int width, int height);

}  // namespace mrf::test::images
