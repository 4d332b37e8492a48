#pragma once
// The display-free steps of start-up: the bundle's resources, the metadata,
// the data folder, the account registry, the current account's settings
// store and the window state. Each step reads only; a failure throws and
// nothing stored is touched, so the start-up alert leaves every file as it was.
#include "platform/Json.h"
#include "store/AccountProfiles.h"
#include "store/WindowState.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mrf {

class AutomaticUpdater;
class LocalStore;
class UpdaterServices;
class UserDefaults;

struct StartupState {
  std::filesystem::path root;  // the bundle's "Web" resource folder
  Json metadata = Json::object();
  std::vector<std::string> resourcePaths;
  std::filesystem::path accountRoot;  // the data folder
  AccountProfiles accountProfiles;
  AccountProfile currentAccount;
  std::shared_ptr<LocalStore> store;
};

class Startup {
 public:
  // The bundle's resource folder: <bundle>/Contents/Resources, or empty when
  // the executable sits in no bundle.
  static std::filesystem::path bundleResourceFolder();

  // Steps 1 and 2: `resources` must be a folder (else LocalStoreError
  // invalidRequest); its "Web/app-metadata.json" is read and parsed (read and
  // parse errors pass on); a value other than an object gives empty metadata.
  static void loadResources(StartupState& state, const std::filesystem::path& resources);
  // Step 4's list: the metadata's "resourcePaths" texts (none unless it is a list of texts).
  static std::vector<std::string> resourcePaths(const Json& metadata);
  // Step 3: the automatic updater over the installed `bundle`, with the
  // metadata's "version" text as the running version (empty when it has
  // none). Throws InstallIssueError(running) when an install keeps the bundle
  // locked for 5 s.
  static std::shared_ptr<AutomaticUpdater> automaticUpdater(const std::filesystem::path& bundle, const Json& metadata,
                                                            UserDefaults& defaults,
                                                            std::unique_ptr<UpdaterServices> services);
  // Steps 5 to 7, with `dataFolder` the application's data folder
  // ($XDG_DATA_HOME/Marrowfinch), whose parent is created when missing.
  static void openAccount(StartupState& state, const std::filesystem::path& dataFolder);
  // Step 8: the stored window state (defaults when absent or undecodable) in its initial mode.
  static WindowState windowState(const UserDefaults& defaults);

  // After a successful start: removes the temporary files that interrupted
  // writes left next to the account registry, each account's settings file
  // and the user defaults (no other file). Never throws.
  static void removeLeftovers(const StartupState& state, const UserDefaults& defaults);

  // The start-up alert's informative text for a failure.
  static std::string alertText(std::exception_ptr error);
  static constexpr const char* alertTitle = "Marrowfinch暂时无法启动";
};

}  // namespace mrf
