#pragma once
// The local accounts on this machine: each one an identity and a display name,
// with its own settings file and website data.
#include "platform/Uuid.h"
#include "store/DecodingError.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _WebKitNetworkSession;

namespace mrf {

// An account error with the text shown in the account alerts.
class AccountProfileIssue : public std::exception {
 public:
  enum class Code { invalidName, duplicateName, invalidRegistry, unsupported };
  using enum Code;

  explicit AccountProfileIssue(Code c) : code(c) {}
  static const char* message(Code code);
  const char* what() const noexcept override { return message(code); }
  bool operator==(const AccountProfileIssue& other) const { return code == other.code; }

  Code code;
};

struct AccountProfile {
  Uuid id;
  std::string name;

  // The identity of the first account, which exists before any other is added.
  static Uuid originalID() { return Uuid(); }

  // dataFolder/"settings.json" for the first account, else
  // dataFolder/"Accounts"/<UUID>/"settings.json". Only builds the location.
  std::filesystem::path settingsFile(const std::filesystem::path& dataFolder) const;
  // The folder that holds this account's own files.
  std::filesystem::path folder(const std::filesystem::path& dataFolder) const;
  // Creates the data folder and this account's folder (with "Accounts"
  // between them), each 0700, narrowing ones that exist; returns folder().
  // Throws SystemError.
  std::filesystem::path createFolder(const std::filesystem::path& dataFolder) const;

  // The account's persistent website data (cookies, storage, cache), kept for the
  // life of the process; its folders lie in folder(dataFolder). Defined in
  // AccountDataStore.cpp (target mrf_store_web). Throws AccountProfileIssue::unsupported
  // where separate stores are not available.
  _WebKitNetworkSession* websiteDataStore(const std::filesystem::path& dataFolder) const;

  bool operator==(const AccountProfile&) const = default;
};

struct AccountProfiles {
  static constexpr const char* originalName = "原有账号";
  static constexpr std::size_t maximumNameLength = 40;

  std::vector<AccountProfile> profiles{AccountProfile{AccountProfile::originalID(), originalName}};
  Uuid activeID = AccountProfile::originalID();

  AccountProfiles() = default;
  AccountProfiles(std::vector<AccountProfile> profiles, Uuid activeID = AccountProfile::originalID())
      : profiles(std::move(profiles)), activeID(activeID) {}

  const AccountProfile* profile(const Uuid& id) const;
  AccountProfile startupProfile() const;

  // A missing file gives the default registry; read errors (SystemError), JSON
  // errors (JsonError) and shape errors (DecodingError) pass through; a registry
  // that breaks an invariant throws AccountProfileIssue::invalidRegistry.
  static AccountProfiles load(const std::filesystem::path& file);
  // Writes the file 0600 in a data folder made private (0700). Throws SystemError.
  void save(const std::filesystem::path& file) const;

  // The encoded form of "account-profiles.json" and its decoder (no invariant checks).
  std::string encoded() const;
  static AccountProfiles decode(std::string_view data);

  AccountProfile add(std::string_view name);
  void activate(const Uuid& id);
  void rename(const Uuid& id, std::string_view name);

  bool operator==(const AccountProfiles&) const = default;

 private:
  std::string availableName(std::string_view name, const std::optional<Uuid>& except) const;
};

// Separate website data per account is available on every system we run on.
bool accountDataStoresAvailable();

}  // namespace mrf
