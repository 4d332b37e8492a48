#pragma once
// Each account's persistent website data (cookies, web storage, cache) as a
// WebKit network session whose folders lie in the account's own folder.
#include "store/AccountProfiles.h"

#include <filesystem>

struct _WebKitNetworkSession;

namespace mrf {

class AccountDataStore {
 public:
  // Created on first use and kept for the life of the process: the same account
  // (in the same data folder) always gets the same session. Main thread only.
  // The session belongs to this registry; callers do not unref it. Its folders
  // are created 0700 (narrowed when they exist); failing that, SystemError.
  static _WebKitNetworkSession* session(const AccountProfile& profile, const std::filesystem::path& dataFolder);

  static std::filesystem::path dataDirectory(const AccountProfile& profile, const std::filesystem::path& dataFolder);
  static std::filesystem::path cacheDirectory(const AccountProfile& profile, const std::filesystem::path& dataFolder);
  // The cookie database inside dataDirectory().
  static std::filesystem::path cookieFile(const AccountProfile& profile, const std::filesystem::path& dataFolder);
};

}  // namespace mrf
