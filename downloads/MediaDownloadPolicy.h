#pragma once
// The pure rules of the media downloads: which URLs may be downloaded, which
// navigations of the service's pages are media downloads, what a server answer
// may be saved as, how a title becomes a safe file name, and which free name a
// file gets in the save folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "downloads/MediaDownloadError.h"
#include "platform/Url.h"

namespace mrf {

// What the navigation delegate knows about a navigation when it asks whether
// it is a media download.
struct MediaNavigationAction {
  bool sourceIsMainFrame = false;
  std::string sourceOriginProtocol;  // security origin of the source frame, e.g. "https"
  std::string sourceOriginHost;
  std::optional<Url> url;            // the request's URL
  bool shouldPerformDownload = false;
  bool isLinkActivation = false;
};

// A server's answer to a download request.
struct MediaResponse {
  std::optional<Url> url;
  std::string mimeType;              // empty when absent
  std::optional<int> statusCode;     // present only for HTTP responses
  std::vector<std::pair<std::string, std::string>> headers;
  std::int64_t expectedContentLength = -1;

  bool isHttp() const { return statusCode.has_value(); }
  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class MediaDownloadPolicy {
 public:
  MediaDownloadPolicy() = delete;

  // The twelve extensions a saved file may have (lower case).
  static const std::set<std::string, std::less<>>& extensions();
  // The placeholder extension for a file whose type the file check decides.
  static constexpr std::string_view placeholderExtension = "download";

  static bool allows(const Url& url);
  // Parses the text strictly first; text that does not parse is refused.
  static bool allows(std::string_view url);
  static bool isMediaDownload(const MediaNavigationAction& action);
  // Throws MediaDownloadError.
  static std::string fileExtension(const MediaResponse& response,
                                   const std::optional<std::string>& suggestedFilename);
  static std::string filename(std::string_view raw, std::string_view extension);
  // The first free name in the folder; throws MediaDownloadError(folder) after 9999 numbered names.
  static std::filesystem::path destination(const std::filesystem::path& folder, std::string_view filename);

  // The platform's path-extension rule on the last path component: the part
  // after its last ".", none when that dot starts the component.
  static std::string pathExtension(std::string_view path);
  static std::string deletingPathExtension(std::string_view path);

  static constexpr std::string_view fallbackName = "Marrowfinch-笔记媒体";
  static constexpr std::size_t maxStemBytes = 160;
};

}  // namespace mrf
