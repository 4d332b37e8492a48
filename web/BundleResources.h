#pragma once
// The private-scheme resource server: answers "marrowfinch://app/<path>" from
// the bundle's "Web" folder for the listed paths only. This part decides and
// reads; web/gui/BundleResourcesScheme registers it on a WebKitWebContext.
#include "platform/Error.h"
#include "platform/Json.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mrf {

class BundleResources {
 public:
  static constexpr const char* scheme = "marrowfinch";
  static constexpr const char* host = "app";

  BundleResources(std::filesystem::path root, const std::vector<std::string>& allowed);

  // The metadata's "resourcePaths": empty unless it is a list of texts.
  static std::vector<std::string> allowedPaths(const Json& metadata);

  struct Response {
    std::string url;                              // the request's URL
    std::string mimeType;                         // "text/html", "image/png", ...
    std::optional<std::string> textEncodingName;  // "utf-8", none for images
    std::string body;                             // the whole file
  };
  struct Answer {
    std::optional<Response> response;
    std::optional<PortableError> error;  // set exactly when response is not
  };

  // Answers one request. `url` absent: no URL; `method` absent counts as GET.
  Answer answer(const std::optional<std::string>& url,
                const std::optional<std::string>& method = std::nullopt) const;

  // MIME type by suffix: ".png", ".jpg", ".js", else "text/html".
  static std::string mimeType(std::string_view path);

  const std::filesystem::path& root() const { return root_; }
  const std::set<std::string>& allowed() const { return allowed_; }

 private:
  std::filesystem::path root_;
  std::set<std::string> allowed_;
};

}  // namespace mrf
