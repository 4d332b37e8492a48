#include "store/AccountDataStore.h"

#include "platform/Files.h"

#include <webkit/webkit.h>

#include <map>
#include <string>
#include <utility>

namespace mrf {

std::filesystem::path AccountDataStore::dataDirectory(const AccountProfile& profile,
                                                      const std::filesystem::path& dataFolder) {
  return profile.folder(dataFolder) / "WebsiteData";
}

std::filesystem::path AccountDataStore::cacheDirectory(const AccountProfile& profile,
                                                       const std::filesystem::path& dataFolder) {
  return profile.folder(dataFolder) / "WebsiteCache";
}

std::filesystem::path AccountDataStore::cookieFile(const AccountProfile& profile,
                                                   const std::filesystem::path& dataFolder) {
  return dataDirectory(profile, dataFolder) / "cookies.sqlite";
}

WebKitNetworkSession* AccountDataStore::session(const AccountProfile& profile,
                                                const std::filesystem::path& dataFolder) {
  // Sessions live as long as the process: web views of an account that was
  // switched away from may still be tearing down while a new one starts.
  static auto* sessions = new std::map<std::pair<std::string, Uuid>, WebKitNetworkSession*>();
  auto key = std::make_pair(std::filesystem::absolute(dataFolder).lexically_normal().string(), profile.id);
  if (auto it = sessions->find(key); it != sessions->end()) return it->second;

  // Cookies are sign-in sessions: every folder on the way is the user's alone,
  // before WebKit creates anything in them.
  profile.createFolder(dataFolder);
  auto data = dataDirectory(profile, dataFolder);
  auto cache = cacheDirectory(profile, dataFolder);
  files::createPrivateFolder(data);
  files::createPrivateFolder(cache);
  WebKitNetworkSession* created = webkit_network_session_new(data.c_str(), cache.c_str());
  // Without a persistent store WebKit keeps cookies in memory only; the account's
  // sign-in must survive a restart.
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(created),
                                               cookieFile(profile, dataFolder).c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  sessions->emplace(std::move(key), created);
  return created;
}

_WebKitNetworkSession* AccountProfile::websiteDataStore(const std::filesystem::path& dataFolder) const {
  if (id != originalID() && !accountDataStoresAvailable()) {
    throw AccountProfileIssue(AccountProfileIssue::unsupported);
  }
  return AccountDataStore::session(*this, dataFolder);
}

}  // namespace mrf
