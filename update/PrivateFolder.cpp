#include "update/PrivateFolder.h"

#include "platform/Files.h"
#include "update/InstallIssue.h"

namespace mrf::updatefiles {

void ensurePrivateFolder(const std::filesystem::path& folder) {
  files::createDirectories(folder, 0700);
  if (!files::isPrivateFolder(folder)) throw InstallIssueError(InstallIssue::permission);
}

std::filesystem::path transferFolder() {
  return files::cacheFolder() / "UpdateTransfers";
}

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  files::moveWithoutReplacing(from, to, 0600);
}

}  // namespace mrf::updatefiles
