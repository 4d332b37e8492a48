/*
 * Runs the startup steps as static functions over a shared StartupState. loadResources fills root,
 * metadata and resource paths. openAccount needs that metadata to create the store, and
 * removeLeftovers uses the account root and profiles that openAccount set. Failures are thrown,
 * and alertText turns any caught exception into the alert text, with the description after a fixed
 * first line.
 */
#include "app/Startup.h"

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/UserDefaults.h"
#include "store/LocalStore.h"
#include "update/AutomaticUpdater.h"
#include "update/InstallIssue.h"

#include <glib.h>
#include <sys/stat.h>

#include <typeinfo>

namespace mrf {
namespace fs = std::filesystem;

namespace {

// Larger than any metadata the application ships; a bigger file is unreadable.
constexpr std::uint64_t maximumMetadataBytes = 4 * 1024 * 1024;

// Missing and too-large reads get fixed codes, and other statuses go through classifyErrno. Every
// result gets the same description, naming only the file's name.
PortableError readError(const files::ReadResult& read, const fs::path& file) {
  PortableError error;
  switch (read.status) {
    case files::ReadStatus::missing:
      error = {"NSCocoaErrorDomain", cocoaerror::fileReadNoSuchFile, ""};
      break;
    case files::ReadStatus::tooLarge:
      error = {"NSCocoaErrorDomain", cocoaerror::fileReadTooLarge, ""};
      break;
    default:
      error = classifyErrno(read.error);
      break;
  }
  error.description = "无法读取文件“" + file.filename().string() + "”。";
  return error;
}

// The platform's wording for an error that carries no text of its own.
std::string genericDescription(const char* type, int code) {
  // Inserts the type name and code into the fixed wording, e.g. "Marrowfinch" and 0 for an unknown
  // exception.
  return std::string("未能完成操作。（“") + type + "”错误" + std::to_string(code) + "。）";
}

}  // namespace

fs::path Startup::bundleResourceFolder() {
  fs::path bundle = files::bundleOfExecutable();
  // An empty bundle path yields an empty folder, which loadResources then rejects.
  return bundle.empty() ? fs::path() : files::bundleResources(bundle);
}

void Startup::loadResources(StartupState& state, const fs::path& resources) {
  std::error_code ec;
  // A missing or non-directory folder is an invalid request, not a read error.
  if (resources.empty() || !fs::is_directory(resources, ec)) throw LocalStoreError(LocalStoreError::invalidRequest);
  state.root = resources / "Web";
  const fs::path file = state.root / "app-metadata.json";
  files::ReadResult read = files::readBounded(file, maximumMetadataBytes);
  if (read.status != files::ReadStatus::ok) throw SystemError(readError(read, file));
  Json parsed = json::parse(read.data);
  // Valid JSON that is not an object becomes an empty object, so later lookups find no keys.
  state.metadata = parsed.is_object() ? std::move(parsed) : Json::object();
  state.resourcePaths = resourcePaths(state.metadata);
}

std::vector<std::string> Startup::resourcePaths(const Json& metadata) {
  std::vector<std::string> paths;
  auto it = metadata.find("resourcePaths");
  if (it == metadata.end() || !it->is_array()) return paths;
  for (const Json& item : *it) {
    // One non-string entry empties the whole list instead of being skipped, e.g. ["a", 1] gives no
    // paths.
    if (!item.is_string()) return {};
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

std::shared_ptr<AutomaticUpdater> Startup::automaticUpdater(const fs::path& bundle, const Json& metadata,
                                                            UserDefaults& defaults,
                                                            std::unique_ptr<UpdaterServices> services) {
  // A missing version becomes the empty string.
  return std::make_shared<AutomaticUpdater>(bundle, json::stringAt(metadata, "version").value_or(""), defaults,
                                            std::move(services));
}

void Startup::openAccount(StartupState& state, const fs::path& dataFolder) {
  // The folder that holds the data folder; the data folder itself is made by
  // whatever first writes into it.
  const fs::path parent = dataFolder.parent_path();
  // A bare file name has no parent folder and is reported as a missing file.
  if (parent.empty()) throw SystemError(classifyErrno(ENOENT));
  std::error_code ec;
  // Only the parent is created, with owner-only permissions 0700.
  if (!fs::is_directory(parent, ec)) files::createDirectories(parent, 0700);
  state.accountRoot = dataFolder;
  state.accountProfiles = AccountProfiles::load(dataFolder / "account-profiles.json");
  state.currentAccount = state.accountProfiles.startupProfile();
  // The startup profile picks the settings file, and the store also gets the metadata, so
  // loadResources must run first.
  state.store = std::make_shared<LocalStore>(state.currentAccount.settingsFile(dataFolder), state.metadata);
}

void Startup::removeLeftovers(const StartupState& state, const UserDefaults& defaults) {
  // Clears atomic-write remains next to the profile list, each profile's settings file and the
  // defaults file.
  files::removeAtomicWriteLeftovers(state.accountRoot / "account-profiles.json");
  for (const AccountProfile& profile : state.accountProfiles.profiles) {
    files::removeAtomicWriteLeftovers(profile.settingsFile(state.accountRoot));
  }
  files::removeAtomicWriteLeftovers(defaults.file());
}

WindowState Startup::windowState(const UserDefaults& defaults) {
  WindowState state = WindowState::load(defaults);
  // The loaded mode is replaced by the one initialMode derives.
  state.mode = state.initialMode();
  return state;
}

std::string Startup::alertText(std::exception_ptr error) {
  std::string description;
  try {
    std::rethrow_exception(error);
  } catch (const InstallIssueError& e) {
    // Install issues return their own message without the fixed first line; every other case gets
    // that line.
    return message(e.issue);
  } catch (const SystemError& e) {
    // A system error with no text falls back to the generic wording of its domain and code.
    description = e.error.description.empty() ? genericDescription(e.error.domain.c_str(), static_cast<int>(e.error.code))
                                              : e.error.description;
  } catch (const AccountProfileIssue& e) {
    description = e.what();
  } catch (const LocalStoreError& e) {
    description = genericDescription("Marrowfinch.LocalStoreError", static_cast<int>(e.code));
  } catch (const JsonError&) {
    description = "未能读取数据，因为它的格式不正确。";
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
    description = genericDescription("Marrowfinch", 0);
  }
  return "应用资源或本地设置无法读取。已有数据不会被重置。\n" + description;
}

}  // namespace mrf
