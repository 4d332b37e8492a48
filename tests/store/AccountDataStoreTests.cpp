/*
 * Tests that each account profile gets its own persistent WebKit network session. Each session is
 * rooted in a folder under the data directory named by the account id, while the first account
 * uses the data directory itself. Sessions are looked up by account id, so a renamed copy of a
 * profile gets the same session object. Opening a session narrows every folder on its path to
 * owner-only, and cookies added through a session land in a database inside that account's folder.
 * spinUntil drives the default GLib main context so that asynchronous WebKit work can finish.
 */
#include "store/AccountDataStore.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>

namespace mrf {
namespace {

namespace fs = std::filesystem;

// Reads back the base folder the session's website data manager was given for persistent data.
fs::path baseData(WebKitNetworkSession* session) {
  return webkit_website_data_manager_get_base_data_directory(webkit_network_session_get_website_data_manager(session));
}
fs::path baseCache(WebKitNetworkSession* session) {
  return webkit_website_data_manager_get_base_cache_directory(webkit_network_session_get_website_data_manager(session));
}

// Runs the main context until `done` or the time limit.
template <typename Done>
bool spinUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // The deadline uses the monotonic clock, so changes to the wall clock cannot stretch or cut the
  // wait.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  // Checking once more after the loop counts a condition met on the last iteration as success.
  return done();
}

TEST(AccountDataStoreTest, OneSessionPerAccountInTheAccountFolder) {
  test::TempDir dir;
  AccountProfiles registry;
  auto work = registry.add("工作");
  auto home = registry.add("家");
  // The default registry already holds the first account at index 0, ahead of the two added ones.
  const auto& first = registry.profiles[0];

  WebKitNetworkSession* a = work.websiteDataStore(dir.path());
  WebKitNetworkSession* b = home.websiteDataStore(dir.path());
  WebKitNetworkSession* original = first.websiteDataStore(dir.path());
  ASSERT_TRUE(a && b && original);
  EXPECT_NE(a, b);
  EXPECT_NE(a, original);
  // The first account also gets a session of its own rather than WebKit's shared default one.
  EXPECT_NE(original, webkit_network_session_get_default());
  EXPECT_FALSE(webkit_network_session_is_ephemeral(a));

  // The same account always gets the same session, also through a renamed copy.
  registry.rename(work.id, "新名字");
  // rename keeps the id, and the session is found by id, not by name.
  EXPECT_EQ(registry.profile(work.id)->websiteDataStore(dir.path()), a);
  EXPECT_EQ(AccountDataStore::session(work, dir.path()), a);

  auto workFolder = dir / "Accounts" / work.id.string();
  EXPECT_EQ(baseData(a), workFolder / "WebsiteData");
  EXPECT_EQ(baseCache(a), workFolder / "WebsiteCache");
  EXPECT_EQ(baseData(b), dir / "Accounts" / home.id.string() / "WebsiteData");
  // The first account keeps its website data directly in the data folder, not under Accounts.
  EXPECT_EQ(baseData(original), dir / "WebsiteData");
  EXPECT_EQ(work.settingsFile(dir.path()).parent_path(), workFolder);
}

TEST(AccountDataStoreTest, WebsiteFoldersArePrivateAndNarrowedWhenOpen) {
  test::TempDir dir;
  AccountProfiles registry;
  auto work = registry.add("工作");
  const fs::path account = dir / "Accounts" / work.id.string();
  // As an earlier run with the default umask left them.
  fs::create_directories(account / "WebsiteData");
  // Every level is opened to 0755 to check that existing folders are narrowed, not only new ones.
  for (const fs::path& folder : {dir.path(), dir / "Accounts", account, account / "WebsiteData"})
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);

  ASSERT_TRUE(work.websiteDataStore(dir.path()));
  ASSERT_TRUE(registry.profiles[0].websiteDataStore(dir.path()));
  // The cache folders did not exist before, so this also checks that they are created with 0700.
  for (const fs::path& folder : {dir.path(), dir / "Accounts", account, account / "WebsiteData",
                                 account / "WebsiteCache", dir / "WebsiteData", dir / "WebsiteCache"})
    EXPECT_EQ(test::fileMode(folder), 0700u) << folder;
}

TEST(AccountDataStoreTest, CookiesPersistInTheAccountsOwnDatabase) {
  test::TempDir dir;
  AccountProfiles registry;
  auto work = registry.add("Work");
  WebKitNetworkSession* session = work.websiteDataStore(dir.path());

  SoupCookie* cookie = soup_cookie_new("sid", "abc", "www.xiaohongshu.com", "/", 3600);
  bool added = false;
  webkit_cookie_manager_add_cookie(
      webkit_network_session_get_cookie_manager(session), cookie, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer flag) {
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        *static_cast<bool*>(flag) = true;
      },
      &added);
  soup_cookie_free(cookie);
  ASSERT_TRUE(spinUntil([&] { return added; }));

  auto database = AccountDataStore::cookieFile(work, dir.path());
  // The database file may appear only after the add completes, so the test waits for it too.
  EXPECT_TRUE(spinUntil([&] { return fs::exists(database); })) << database;
  EXPECT_EQ(database.parent_path().parent_path(), dir / "Accounts" / work.id.string());
  // The first account has no cookie file, so the cookie went only to the work account's store.
  EXPECT_FALSE(fs::exists(AccountDataStore::cookieFile(registry.profiles[0], dir.path())));
}

}  // namespace
}  // namespace mrf
