/*
 * Keeps the registry of local accounts, a list of profiles (identity and display name) plus the
 * active identity, and maps each account to its folder under the data folder. `load` reads the
 * file within a size bound, `decode` checks only its shape, and `load` then enforces the
 * invariants: unique identities, names already trimmed and storable, and both the original and the
 * active profile present. `add` and `rename` pass names through `availableName`, and `activate`
 * accepts only a listed identity. These mutators change memory only; `save` writes the canonical
 * text.
 */
#include "store/AccountProfiles.h"

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <algorithm>
#include <set>

namespace mrf {

namespace {

// Far above any real registry (a profile takes under 200 bytes); keeps a
// runaway file from being read into memory.
constexpr std::uint64_t maximumRegistryBytes = 4 * 1024 * 1024;

// Length is counted in grapheme clusters, not bytes: a trimmed empty name counts 0 and fails, and
// 41 clusters fail even when every one is a single byte.
bool isStorableName(std::string_view trimmed) {
  if (!text::isValidUtf8(trimmed)) return false;
  auto count = text::graphemeCount(trimmed);
  return count >= 1 && count <= AccountProfiles::maximumNameLength && !text::containsControl(trimmed);
}

// `what` only labels the error text; both a non-string and unparsable text become DecodingError.
Uuid decodeUuid(const Json& value, const char* what) {
  if (!value.is_string()) throw DecodingError(std::string(what) + " is not a string");
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) throw DecodingError(std::string(what) + " is not a UUID");
  return *id;
}

// Checks presence only and returns a reference into `object`; callers check the member's kind.
const Json& member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw DecodingError(std::string("missing member \"") + key + "\"");
  return *it;
}

}  // namespace

// The texts shown in the account alerts.
const char* AccountProfileIssue::message(Code c) {
  switch (c) {
    case invalidName: return "请输入 1 到 40 个字符的账号名称。";
    case duplicateName: return "这个名称已在使用，请换一个名称。";
    case invalidRegistry: return "无法读取本机的账号列表。";
    case unsupported: return "新增和切换多个本机账号需要 macOS 14 或更新版本。";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

// Always true here, so `websiteDataStore` never throws `unsupported`.
bool accountDataStoresAvailable() { return true; }

// The original account uses the data folder itself, so its files sit beside the registry; any
// other account gets Accounts/<id>.
std::filesystem::path AccountProfile::folder(const std::filesystem::path& dataFolder) const {
  if (id == originalID()) return dataFolder;
  return dataFolder / "Accounts" / id.string();
}

// Parents are created before children so each folder exists before the next is made inside it; the
// original account needs no "Accounts" folder.
std::filesystem::path AccountProfile::createFolder(const std::filesystem::path& dataFolder) const {
  files::createPrivateFolder(dataFolder);
  if (id == originalID()) return dataFolder;
  files::createPrivateFolder(dataFolder / "Accounts");
  const std::filesystem::path own = folder(dataFolder);
  files::createPrivateFolder(own);
  return own;
}

std::filesystem::path AccountProfile::settingsFile(const std::filesystem::path& dataFolder) const {
  return folder(dataFolder) / "settings.json";
}

// Linear scan; the returned pointer goes stale when `add` grows the vector.
const AccountProfile* AccountProfiles::profile(const Uuid& id) const {
  for (const auto& p : profiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Falls back to the original profile when the active one is missing, and to a fresh original with
// the default name when even that is absent, which `decode` or the constructor can produce.
AccountProfile AccountProfiles::startupProfile() const {
  if (accountDataStoresAvailable()) {
    if (const auto* active = profile(activeID)) return *active;
  }
  if (const auto* first = profile(AccountProfile::originalID())) return *first;
  return AccountProfile{AccountProfile::originalID(), originalName};
}

// Canonical text makes equal registries encode identically; profile order is kept.
std::string AccountProfiles::encoded() const {
  Json list = Json::array();
  for (const auto& p : profiles) list.push_back(Json{{"id", p.id.string()}, {"name", p.name}});
  return json::canonical(Json{{"activeID", activeID.string()}, {"profiles", std::move(list)}});
}

// Duplicate identities, bad names and a missing original or active profile all pass here; only
// `load` refuses them.
AccountProfiles AccountProfiles::decode(std::string_view data) {
  Json root = json::parse(data);
  if (!root.is_object()) throw DecodingError("account registry is not an object");
  const Json& list = member(root, "profiles");
  if (!list.is_array()) throw DecodingError("\"profiles\" is not an array");
  std::vector<AccountProfile> decoded;
  decoded.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_object()) throw DecodingError("a profile is not an object");
    const Json& name = member(item, "name");
    if (!name.is_string()) throw DecodingError("a profile name is not a string");
    decoded.push_back(AccountProfile{decodeUuid(member(item, "id"), "a profile id"), name.get<std::string>()});
  }
  Uuid active = decodeUuid(member(root, "activeID"), "\"activeID\"");
  return AccountProfiles(std::move(decoded), active);
}

// A missing file gives the default registry, holding only the active original account.
AccountProfiles AccountProfiles::load(const std::filesystem::path& file) {
  auto read = files::readBounded(file, maximumRegistryBytes);
  switch (read.status) {
    case files::ReadStatus::missing:
      return AccountProfiles();
    case files::ReadStatus::tooLarge:
      throw SystemError(PortableError{errordomain::cocoa, cocoaerror::fileReadTooLarge,
                                      "The file \"account-profiles.json\" is too large."});
    case files::ReadStatus::failed:
      throw SystemError(classifyErrno(read.error));
    case files::ReadStatus::ok:
      break;
  }
  AccountProfiles registry = decode(read.data);

  // `insert(...).second` is false for an identity already seen.
  std::set<Uuid> seen;
  for (const auto& p : registry.profiles) {
    if (!seen.insert(p.id).second) throw AccountProfileIssue(AccountProfileIssue::invalidRegistry);
    // A stored name with surrounding whitespace is refused, not repaired.
    auto trimmed = text::trimWhitespaceAndNewlines(p.name);
    if (trimmed != p.name || !isStorableName(trimmed)) {
      throw AccountProfileIssue(AccountProfileIssue::invalidRegistry);
    }
  }
  // An `activeID` naming no listed profile is refused rather than redirected.
  if (!registry.profile(AccountProfile::originalID()) || !registry.profile(registry.activeID)) {
    throw AccountProfileIssue(AccountProfileIssue::invalidRegistry);
  }
  return registry;
}

void AccountProfiles::save(const std::filesystem::path& file) const {
  // The data folder holds every account's sign-in: it and the registry are the user's alone.
  files::createPrivateFolder(file.parent_path());
  // The folder is created first because it may not exist on the first save.
  files::writeAtomically(file, encoded(), 0600);
}

// Returns the trimmed name. `except` skips the account's own entry, so renaming "Work" to "work"
// passes while another account's "WORK" would clash.
std::string AccountProfiles::availableName(std::string_view name, const std::optional<Uuid>& except) const {
  auto trimmed = text::trimWhitespaceAndNewlines(name);
  if (!isStorableName(trimmed)) throw AccountProfileIssue(AccountProfileIssue::invalidName);
  for (const auto& p : profiles) {
    if (except && p.id == *except) continue;
    if (text::caselessEqual(trimmed, p.name)) throw AccountProfileIssue(AccountProfileIssue::duplicateName);
  }
  return trimmed;
}

AccountProfile AccountProfiles::add(std::string_view name) {
  AccountProfile created{Uuid::random(), availableName(name, std::nullopt)};
  // A clash with an existing identity is astronomically unlikely; draw again if it happens.
  while (profile(created.id) || created.id == AccountProfile::originalID()) created.id = Uuid::random();
  // The new account is appended but not activated; callers must `activate` and `save` themselves.
  profiles.push_back(created);
  return created;
}

void AccountProfiles::activate(const Uuid& id) {
  // On an unknown identity `activeID` stays unchanged.
  if (!profile(id)) throw AccountProfileIssue(AccountProfileIssue::invalidRegistry);
  activeID = id;
}

void AccountProfiles::rename(const Uuid& id, std::string_view name) {
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const AccountProfile& p) { return p.id == id; });
  if (it == profiles.end()) throw AccountProfileIssue(AccountProfileIssue::invalidRegistry);
  // The identity and list position are kept; only the name changes.
  it->name = availableName(name, id);
}

}  // namespace mrf
