/*
 * Maps MIME types and type identifiers to a MediaType, meaning an identifier plus a preferred
 * extension, by a linear search of one fixed table. Both lookups return views into the table's
 * string literals, so results stay valid for the whole program. Matching is exact and
 * case-sensitive, and the first matching entry wins.
 */
#include "downloads/MediaTypes.h"

#include <array>

namespace mrf {

namespace {

struct Entry {
  std::string_view identifier;
  std::string_view extension;
  // Entries list one to three MIME types; unused slots of the four are default-constructed, empty
  // views.
  std::array<std::string_view, 4> mimeTypes;
};

// Searched top to bottom by both lookups, so an entry placed earlier shadows any later one with
// the same key.
constexpr Entry table[] = {
    {"public.jpeg", "jpeg", {"image/jpeg", "image/jpg", "image/pjpeg"}},
    {"public.png", "png", {"image/png", "image/x-png"}},
    {"com.compuserve.gif", "gif", {"image/gif"}},
    {"org.webmproject.webp", "webp", {"image/webp"}},
    {"public.avif", "avif", {"image/avif"}},
    {"public.avis", "avifs", {"image/avif-sequence"}},
    {"public.heic", "heic", {"image/heic"}},
    {"public.heif", "heif", {"image/heif"}},
    {"public.heics", "heics", {"image/heic-sequence"}},
    {"public.heifs", "heifs", {"image/heif-sequence"}},
    {"public.tiff", "tiff", {"image/tiff", "image/tif"}},
    {"com.microsoft.bmp", "bmp", {"image/bmp", "image/x-bmp", "image/x-ms-bmp"}},
    {"com.microsoft.ico", "ico", {"image/vnd.microsoft.icon", "image/x-icon"}},
    {"public.svg-image", "svg", {"image/svg+xml"}},
    {"public.jpeg-xl", "jxl", {"image/jxl"}},
    {"public.mpeg-4", "mp4", {"video/mp4"}},
    {"com.apple.m4v-video", "m4v", {"video/x-m4v"}},
    {"com.apple.quicktime-movie", "mov", {"video/quicktime"}},
    {"org.webmproject.webm", "webm", {"video/webm"}},
    {"org.matroska.mkv", "mkv", {"video/x-matroska"}},
    {"public.mpeg", "mpg", {"video/mpeg"}},
    {"public.mpeg-2-transport-stream", "ts", {"video/mp2t"}},
    {"public.3gpp", "3gp", {"video/3gpp"}},
    {"public.3gpp2", "3g2", {"video/3gpp2"}},
    {"public.avi", "avi", {"video/avi", "video/x-msvideo"}},
    {"org.xiph.ogv", "ogv", {"video/ogg"}},
    {"com.microsoft.windows-media-wmv", "wmv", {"video/x-ms-wmv"}},
    {"com.adobe.flash.video", "flv", {"video/x-flv"}},
};

}  // namespace

// Empty input returns none at once; otherwise each MIME slot of each entry is compared whole, e.g.
// "image/x-png" yields {"public.png", "png"}, while "image/PNG" or "image/png; q=1" yields none.
std::optional<MediaType> MediaTypes::forMimeType(std::string_view mimeType) {
  if (mimeType.empty()) return std::nullopt;
  for (const Entry& e : table)
    for (std::string_view m : e.mimeTypes)
      if (!m.empty() && m == mimeType) return MediaType{e.identifier, e.extension};
  return std::nullopt;
}

// For example "public.avis" yields extension "avifs"; an unknown identifier, including the empty
// one, yields none.
std::optional<MediaType> MediaTypes::forIdentifier(std::string_view identifier) {
  for (const Entry& e : table)
    if (e.identifier == identifier) return MediaType{e.identifier, e.extension};
  return std::nullopt;
}

}  // namespace mrf
