#pragma once
// Our table of media file types: identifier, preferred file-name extension and
// MIME types. It stands in for the system's uniform type registry for the
// types a download can meet.
#include <optional>
#include <string_view>

namespace mrf {

struct MediaType {
  std::string_view identifier;          // e.g. "public.jpeg"
  std::string_view preferredExtension;  // e.g. "jpeg"
};

class MediaTypes {
 public:
  // The type declared for a MIME type (lower-case essence, no parameters), if any.
  static std::optional<MediaType> forMimeType(std::string_view mimeType);
  // The type with this identifier, if the table knows it.
  static std::optional<MediaType> forIdentifier(std::string_view identifier);
};

}  // namespace mrf
