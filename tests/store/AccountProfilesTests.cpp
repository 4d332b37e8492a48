/*
 * Tests the registry of local accounts, which is a list of id and name profiles plus an active id
 * and always holds the first account under its fixed id. Names are trimmed, limited to 40
 * user-perceived characters, free of control and format characters, and unique ignoring case. add,
 * rename and activate throw an AccountProfileIssue and leave the registry unchanged when they
 * refuse. save writes compact, key-sorted JSON with owner-only modes; load passes on reading,
 * parsing and decoding errors and refuses stored registries that break an invariant. Uuid parsing
 * and printing, and the paths of per-account settings files and folders, are tested too.
 */
#include "store/AccountProfiles.h"

#include "platform/Error.h"
#include "platform/Json.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// zero is the id the default registry gives its first account; other and third are written in
// upper case, as Uuid::string prints ids.
const std::string zero = "00000000-0000-0000-0000-000000000000";
const std::string other = "6F1C2A4B-0D3E-4A5B-9C8D-7E6F5A4B3C2D";
const std::string third = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Puts profiles before activeID, which is not sorted order, so load gets non-canonical input; ids
// and names go in unescaped, so callers write JSON escapes such as \\n themselves.
std::string registryText(const std::string& profiles, const std::string& active) {
  return R"({"profiles":[)" + profiles + R"(],"activeID":")" + active + R"("})";
}
std::string entry(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name + R"("})";
}

// Runs f and returns the code of the AccountProfileIssue it throws; any other exception escapes
// and fails the test, and if nothing is thrown a failure is recorded and unsupported is returned.
AccountProfileIssue::Code issueOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AccountProfileIssue& e) {
    return e.code;
  }
  ADD_FAILURE() << "no AccountProfileIssue thrown";
  return AccountProfileIssue::unsupported;
}

TEST(AccountProfileIssueTest, CarriesItsUserMessage) {
  // Each code maps to one fixed user message, returned by what().
  EXPECT_STREQ(AccountProfileIssue(AccountProfileIssue::invalidName).what(), "请输入 1 到 40 个字符的账号名称。");
  EXPECT_STREQ(AccountProfileIssue(AccountProfileIssue::duplicateName).what(), "这个名称已在使用，请换一个名称。");
  EXPECT_STREQ(AccountProfileIssue(AccountProfileIssue::invalidRegistry).what(), "无法读取本机的账号列表。");
  EXPECT_STREQ(AccountProfileIssue(AccountProfileIssue::unsupported).what(),
               "新增和切换多个本机账号需要 macOS 14 或更新版本。");
}

TEST(UuidTest, ParsesEitherCaseAndWritesUpperCase) {
  // Lower-case input is accepted and printed back in upper case.
  auto id = Uuid::parse("6f1c2a4b-0d3e-4a5b-9c8d-7e6f5a4b3c2d");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->string(), other);
  EXPECT_EQ(Uuid::parse(other), id);
  EXPECT_TRUE(Uuid::parse(zero)->isNil());
  // These are refused: empty text, no hyphens, one digit short, braces, an underscore in place of
  // a hyphen, and a non-hex digit.
  for (const char* bad : {"", "6F1C2A4B0D3E4A5B9C8D7E6F5A4B3C2D", "6F1C2A4B-0D3E-4A5B-9C8D-7E6F5A4B3C2", "{6F1C2A4B-0D3E-4A5B-9C8D-7E6F5A4B3C2D}",
                          "6F1C2A4B-0D3E-4A5B-9C8D_7E6F5A4B3C2D", "6G1C2A4B-0D3E-4A5B-9C8D-7E6F5A4B3C2D"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
  auto a = Uuid::random(), b = Uuid::random();
  EXPECT_NE(a, b);
  // Index 14 is the first digit of the third group in the 8-4-4-4-12 layout, so random ids carry
  // version 4.
  EXPECT_EQ(a.string()[14], '4');
  EXPECT_EQ(Uuid::parse(a.string()), a);
}

TEST(AccountProfilesTest, DefaultRegistryHasTheFirstAccountActive) {
  AccountProfiles registry;
  ASSERT_EQ(registry.profiles.size(), 1u);
  EXPECT_EQ(registry.profiles[0].id.string(), zero);
  EXPECT_EQ(registry.profiles[0].name, "原有账号");
  EXPECT_EQ(registry.activeID, AccountProfile::originalID());
  // activeID names the first account, so startup picks it.
  EXPECT_EQ(registry.startupProfile(), registry.profiles[0]);
}

TEST(AccountProfilesTest, MissingFileLoadsDefaultsAndWritesNothing) {
  TempDir dir;
  auto loaded = AccountProfiles::load(dir / "account-profiles.json");
  EXPECT_EQ(loaded, AccountProfiles());
  // load on a missing file writes nothing, not even a file holding the defaults.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(AccountProfilesTest, SettingsFilesLieInTheDataFolderOrTheAccountFolder) {
  fs::path data = "/data/Marrowfinch";
  AccountProfile first{AccountProfile::originalID(), "原有账号"};
  AccountProfile second{*Uuid::parse("6f1c2a4b-0d3e-4a5b-9c8d-7e6f5a4b3c2d"), "工作"};
  // The first account's settings sit directly in the data folder; other accounts use
  // Accounts/<upper-case id>.
  EXPECT_EQ(first.settingsFile(data), data / "settings.json");
  EXPECT_EQ(second.settingsFile(data), data / "Accounts" / other / "settings.json");
}

TEST(AccountProfilesTest, SaveAndLoadRoundTripInTheStoredForm) {
  TempDir dir;
  AccountProfiles registry;
  // The leading spaces and the trailing space and newline are trimmed away.
  auto work = registry.add("  工作 \n");
  EXPECT_EQ(work.name, "工作");
  EXPECT_EQ(registry.activeID, AccountProfile::originalID()) << "adding does not activate";
  registry.activate(work.id);
  auto file = dir / "nested" / "account-profiles.json";
  registry.save(file);  // creates the missing folder

  auto text = test::readFile(file);
  Json stored = json::parse(text);
  // The saved text equals its own canonical re-encoding, so save writes compact JSON with sorted
  // keys.
  EXPECT_EQ(text, json::canonical(stored)) << "compact, sorted";
  EXPECT_EQ(stored["activeID"], work.id.string());
  EXPECT_EQ(stored["profiles"][1]["id"], work.id.string());
  // A stored profile holds only id and name.
  EXPECT_EQ(stored["profiles"][0], (Json{{"id", zero}, {"name", "原有账号"}}));

  auto loaded = AccountProfiles::load(file);
  // load restores both the profiles and the active id, so startup returns the activated account.
  EXPECT_EQ(loaded, registry);
  EXPECT_EQ(loaded.startupProfile(), work);
}

// The registry and the folders that hold sign-ins are the user's alone, also
// when an earlier run left them open.
TEST(AccountProfilesTest, RegistryAndAccountFoldersArePrivate) {
  TempDir dir;
  const fs::path data = dir / "share" / "Marrowfinch";
  AccountProfiles registry;
  auto work = registry.add("工作");
  registry.save(data / "account-profiles.json");
  EXPECT_EQ(test::fileMode(data), 0700u);
  EXPECT_EQ(test::fileMode(data / "account-profiles.json"), 0600u);

  // Both are opened up by hand, and the next save must narrow them back, so modes are not set only
  // on creation.
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data / "account-profiles.json").c_str(), 0644), 0);
  registry.save(data / "account-profiles.json");
  EXPECT_EQ(test::fileMode(data), 0700u);
  EXPECT_EQ(test::fileMode(data / "account-profiles.json"), 0600u);

  // createFolder for the first account returns the data folder itself.
  EXPECT_EQ(registry.profiles[0].createFolder(data), data);
  fs::create_directories(data / "Accounts" / work.id.string());
  // Accounts is left at 0755 while the account folder inside it already exists, so createFolder
  // must narrow existing folders along the path.
  fs::permissions(data / "Accounts", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(work.createFolder(data), data / "Accounts" / work.id.string());
  for (const fs::path& folder : {data, data / "Accounts", data / "Accounts" / work.id.string()})
    EXPECT_EQ(test::fileMode(folder), 0700u) << folder;
}

TEST(AccountProfilesTest, LoadAcceptsLowerCaseIdsExtraMembersAndCaseDuplicates) {
  TempDir dir;
  // version and x are unknown members that load ignores, and the second id is written in lower
  // case.
  auto file = dir.writeFile("account-profiles.json",
                            R"({"version":3,"profiles":[{"id":"00000000-0000-0000-0000-000000000000","name":"Home","x":1},)"
                            R"({"id":"6f1c2a4b-0d3e-4a5b-9c8d-7e6f5a4b3c2d","name":"home"}],)"
                            R"("activeID":"6f1c2a4b-0d3e-4a5b-9c8d-7e6f5a4b3c2d"})");
  auto registry = AccountProfiles::load(file);
  ASSERT_EQ(registry.profiles.size(), 2u);
  // The lower-case stored id is printed back in upper case.
  EXPECT_EQ(registry.profiles[1].id.string(), other);
  // activeID matches despite the case difference, so startup finds the second profile.
  EXPECT_EQ(registry.startupProfile().name, "home");
  // A stored pair equal ignoring case is kept, but no new name may join it.
  EXPECT_EQ(issueOf([&] { registry.add("HOME"); }), AccountProfileIssue::duplicateName);
  EXPECT_EQ(registry.profiles.size(), 2u);
}

TEST(AccountProfilesTest, LoadRefusesRegistriesThatBreakAnInvariant) {
  // Each case breaks one invariant: an untrimmed, empty or too long name, a control or format
  // character, an activeID naming no profile, a missing first account, an id repeated (also in
  // other case), or an empty list.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"name with trailing space", registryText(entry(zero, "原有账号 "), zero)},
      {"name with leading newline", registryText(entry(zero, "\\n原有账号"), zero)},
      {"empty name", registryText(entry(zero, ""), zero)},
      {"41 characters", registryText(entry(zero, repeat("名", 41)), zero)},
      {"control character", registryText(entry(zero, "a\\u0007b"), zero)},
      {"format character", registryText(entry(zero, "a\\u200Bb"), zero)},
      {"active names no profile", registryText(entry(zero, "A"), other)},
      {"first account missing", registryText(entry(other, "A"), other)},
      {"repeated id", registryText(entry(zero, "A") + "," + entry(zero, "B"), zero)},
      {"repeated id in other case", registryText(entry(zero, "A") + "," + entry(other, "B") + "," +
                                                     entry("6f1c2a4b-0d3e-4a5b-9c8d-7e6f5a4b3c2d", "C"),
                                                 zero)},
      {"no profiles", registryText("", zero)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto file = dir.writeFile("account-profiles.json", c.text);
    // Each case must fail as invalidRegistry and leave the file byte for byte as it was.
    EXPECT_EQ(issueOf([&] { AccountProfiles::load(file); }), AccountProfileIssue::invalidRegistry) << c.what;
    EXPECT_EQ(test::readFile(file), c.text) << "left untouched: " << c.what;
  }
  // 40 characters, counted as user-perceived characters, is still fine.
  auto file = dir.writeFile("account-profiles.json", registryText(entry(zero, repeat("🇨🇳", 40)), zero));
  // Each flag is two code points and 8 bytes, so 40 flags are 80 code points and 320 bytes, yet
  // they count as 40 characters.
  EXPECT_EQ(AccountProfiles::load(file).profiles[0].name, repeat("🇨🇳", 40));
}

TEST(AccountProfilesTest, LoadPassesOnReadingAndDecodingErrors) {
  TempDir dir;
  // Well-formed JSON with a missing member, a member of the wrong type, a bad id or a non-object
  // top level fails as DecodingError, not as invalidRegistry.
  const std::string decodingCases[] = {
      R"({"profiles":[{"id":"00000000-0000-0000-0000-000000000000","name":"A"}]})",  // no activeID
      R"({"activeID":"00000000-0000-0000-0000-000000000000"})",                        // no profiles
      R"({"profiles":[{"name":"A"}],"activeID":"00000000-0000-0000-0000-000000000000"})",
      R"({"profiles":[{"id":"nope","name":"A"}],"activeID":"00000000-0000-0000-0000-000000000000"})",
      R"({"profiles":[{"id":"00000000-0000-0000-0000-000000000000","name":7}],"activeID":"00000000-0000-0000-0000-000000000000"})",
      R"({"profiles":[{"id":"00000000-0000-0000-0000-000000000000","name":"A"}],"activeID":0})",
      R"({"profiles":{"id":"00000000-0000-0000-0000-000000000000","name":"A"},"activeID":"00000000-0000-0000-0000-000000000000"})",
      R"({"profiles":["00000000-0000-0000-0000-000000000000"],"activeID":"00000000-0000-0000-0000-000000000000"})",
      R"([])",
  };
  for (const auto& text : decodingCases) {
    auto file = dir.writeFile("account-profiles.json", text);
    EXPECT_THROW(AccountProfiles::load(file), DecodingError) << text;
  }
  // Truncated text, non-JSON, a top-level string, empty text and an invalid UTF-8 byte all fail in
  // the JSON reader, which refuses a scalar at the top level.
  for (const auto& text : {std::string("{\"profiles\":[{\"id\":\"0000"), std::string("not json"),
                                 std::string("\"text\""), std::string(), std::string("{\"a\":\"\xff\"}")}) {
    auto file = dir.writeFile("account-profiles.json", text);
    EXPECT_THROW(AccountProfiles::load(file), JsonError) << text;
  }
  // The file holds 5 MiB of spaces, which would be a parse error, so the SystemError shows that
  // the size limit is checked first.
  auto huge = dir.writeFile("account-profiles.json", std::string(5 * 1024 * 1024, ' '));
  EXPECT_THROW(AccountProfiles::load(huge), SystemError);
  fs::create_directories(dir / "folder.json");
  // A folder at the path cannot be read as a file.
  EXPECT_THROW(AccountProfiles::load(dir / "folder.json"), SystemError);
}

TEST(AccountProfilesTest, NamesAreTrimmedCountedInCharactersAndFreeOfControls) {
  // Trimming removes ASCII whitespace, U+3000 and U+0085, and e plus a combining accent counts as
  // one character; a tab, zero-width space, soft hyphen, other control or invalid byte inside a
  // name is refused.
  struct Case {
    std::string name;
    bool accepted;
    std::string stored;
  } cases[] = {
      {"  工作 \n", true, "工作"},
      {"\t\u3000Work\u0085\r", true, "Work"},
      {"a b", true, "a b"},
      {repeat("名", 40), true, repeat("名", 40)},  // 120 bytes
      {repeat("e\u0301", 40), true, repeat("e\u0301", 40)},
      {"", false, ""},
      {"   ", false, ""},
      {"\n\u2003", false, ""},
      {repeat("名", 41), false, ""},
      {repeat("a", 41), false, ""},
      {"a\tb", false, ""},
      {"a\u200Bb", false, ""},
      {"a\u00ADb", false, ""},
      {std::string("a\x01") + "b", false, ""},
      {"bad\xff", false, ""},
  };
  for (const auto& c : cases) {
    AccountProfiles registry;
    if (c.accepted) {
      // The returned profile and the one appended to the registry carry the same trimmed name.
      EXPECT_EQ(registry.add(c.name).name, c.stored) << c.name;
      EXPECT_EQ(registry.profiles.back().name, c.stored);
    } else {
      EXPECT_EQ(issueOf([&] { registry.add(c.name); }), AccountProfileIssue::invalidName) << c.name;
      // A refused add leaves the registry equal to a fresh default one.
      EXPECT_EQ(registry, AccountProfiles()) << "unchanged: " << c.name;
    }
  }
}

TEST(AccountProfilesTest, NamesMustDifferIgnoringCase) {
  AccountProfiles registry;
  auto work = registry.add("Work");
  auto home = registry.add("Straße");
  // The name is trimmed before it is compared, so " work " clashes with Work.
  EXPECT_EQ(issueOf([&] { registry.add(" work "); }), AccountProfileIssue::duplicateName);
  // The first account's default name counts as taken too.
  EXPECT_EQ(issueOf([&] { registry.add("原有账号"); }), AccountProfileIssue::duplicateName);
  // Comparison folds case fully, so ß matches SS.
  EXPECT_EQ(issueOf([&] { registry.add("STRASSE"); }), AccountProfileIssue::duplicateName);
  EXPECT_EQ(registry.profiles.size(), 3u);

  registry.rename(work.id, "WORK");  // its own name in another case
  EXPECT_EQ(registry.profile(work.id)->name, "WORK");
  auto before = registry;
  EXPECT_EQ(issueOf([&] { registry.rename(work.id, "straße"); }), AccountProfileIssue::duplicateName);
  EXPECT_EQ(issueOf([&] { registry.rename(work.id, " "); }), AccountProfileIssue::invalidName);
  // A rename of an id that names no profile fails as invalidRegistry.
  EXPECT_EQ(issueOf([&] { registry.rename(Uuid::random(), "New"); }), AccountProfileIssue::invalidRegistry);
  // None of the three refused renames changed anything.
  EXPECT_EQ(registry, before);
  registry.rename(home.id, "  家  ");
  EXPECT_EQ(registry.profile(home.id)->name, "家");
}

TEST(AccountProfilesTest, ActivateNeedsAKnownAccount) {
  AccountProfiles registry;
  auto work = registry.add("Work");
  // third names no profile, so activation is refused and activeID stays where it was.
  EXPECT_EQ(issueOf([&] { registry.activate(*Uuid::parse(third)); }), AccountProfileIssue::invalidRegistry);
  EXPECT_EQ(registry.activeID, AccountProfile::originalID());
  registry.activate(work.id);
  EXPECT_EQ(registry.activeID, work.id);
  EXPECT_EQ(registry.startupProfile(), work);
}

TEST(AccountProfilesTest, StartupFallsBackToTheFirstAccount) {
  // Built directly, with the first account second in the list and an active id that names no
  // profile.
  AccountProfiles registry({AccountProfile{*Uuid::parse(other), "B"}, AccountProfile{AccountProfile::originalID(), "A"}},
                           *Uuid::parse(third));
  EXPECT_EQ(registry.startupProfile().id, AccountProfile::originalID());
}

TEST(AccountProfilesTest, SaveFailurePassesOnTheSystemError) {
  TempDir dir;
  dir.writeFile("blocker", "");
  // blocker is a plain file, so nothing can be created beneath it and save passes on the
  // SystemError.
  EXPECT_THROW(AccountProfiles().save(dir / "blocker" / "account-profiles.json"), SystemError);
}

}  // namespace
}  // namespace mrf
