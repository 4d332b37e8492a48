#pragma once
// Showing a file in the desktop's file manager.
#include <filesystem>
#include <functional>
#include <string>

namespace mrf::filemanager {

// Asks the file manager on the session bus (org.freedesktop.FileManager1
// ShowItems) to show `file` selected. When no file manager answers, opens the
// folder holding the file with the desktop's default handler instead
// (`openFolder`, given the folder's URI, stands in for that handler in tests).
// `done` runs on the main context: true when the file manager showed the item.
void showItem(const std::filesystem::path& file, std::function<void(bool shownByFileManager)> done = {},
              std::function<void(const std::string& folderUri)> openFolder = {});

// Opens `uri` with the desktop's default handler without waiting for it to
// start: `done` (when given) runs later on the main context, false when no
// handler took it (the reason is logged).
void launchDefault(const std::string& uri, std::function<void(bool launched)> done = {});

// The file manager's display name of a folder (its base name when it has none).
std::string displayName(const std::filesystem::path& folder);

// The file: URI of a local path.
std::string fileUri(const std::filesystem::path& path);

}  // namespace mrf::filemanager
