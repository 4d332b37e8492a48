#pragma once
// A kept reference to a folder the user chose, our stand-in for a
// security-scoped bookmark: the folder's path together with the device and
// inode it had, so a folder that was replaced by another one at the same path
// is noticed (the bookmark is then stale and should be created anew).
#include <filesystem>
#include <string>
#include <string_view>

namespace mrf {

class FolderBookmark {
 public:
  FolderBookmark() = delete;

  // The bookmark bytes (ASCII JSON) of an existing folder. Throws SystemError
  // when the folder cannot be examined or is not a folder.
  static std::string create(const std::filesystem::path& folder);

  struct Resolution {
    std::filesystem::path folder;
    bool stale = false;  // the folder at the path is no longer the one bookmarked
  };
  // Throws SystemError when the data is no bookmark of ours (Cocoa "corrupt
  // file") or nothing usable is at the path any more.
  static Resolution resolve(std::string_view data);
};

}  // namespace mrf
