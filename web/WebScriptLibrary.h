#pragma once
// Assembles the user scripts that every web view receives: eight for service
// pages (start-up snapshot, bridge with the page configuration, compact style,
// four page scripts, content script), the bridge alone for local pages. The
// assembly is display-free; install() lives in web/gui (mrf_web_gui) and keeps
// the installed key on the WebKitUserContentManager itself.
#include "platform/Json.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace mrf {

// One user script as it is handed to WebKit.
struct UserScriptEntry {
  enum class Time { documentStart, documentEnd };

  std::string source;
  Time injectionTime = Time::documentStart;
  bool mainFrameOnly = true;
  std::optional<std::string> world;    // nullopt: the page's own world
  std::vector<std::string> allowList;  // URL patterns the script may run on

  bool operator==(const UserScriptEntry&) const = default;
};

class WebScriptLibrary {
 public:
  static constexpr const char* configMarker = "__MRF_MAC_CONFIG__";
  static constexpr std::size_t serviceScriptCount = 8;
  static constexpr std::size_t localScriptCount = 1;

  // `world` is the content world of the service-page scripts ("marrowfinch.focus").
  WebScriptLibrary(std::filesystem::path root, Json metadata, std::string world);
  WebScriptLibrary(const WebScriptLibrary&) = delete;
  WebScriptLibrary& operator=(const WebScriptLibrary&) = delete;

  // Makes the controller hold the scripts for `local` and `snapshot`; true when
  // it replaced them, false when they were current. Throws on a file that
  // cannot be read (SystemError) or a value JSON cannot carry (JsonError); the
  // controller is then left untouched. Main thread. Defined in mrf_web_gui.
  bool install(WebKitUserContentManager* controller, bool local, const Json& snapshot);
  // Removes every user script of the controller and forgets its key. Other
  // code must remove scripts through this (WebKitGTK cannot list them).
  static void removeAll(WebKitUserContentManager* controller);
  // The key recorded for the controller, if any. Defined in mrf_web_gui.
  static std::optional<std::string> installedKey(WebKitUserContentManager* controller);

  // ---- Assembly (display-free) ----
  // "local" for local pages; the canonical snapshot JSON otherwise. Throws JsonError.
  static std::string key(bool local, const Json& snapshot);
  // The configuration object: homeGuardCSS, images, local, manifest. Throws JsonError.
  std::string pageConfiguration(bool local) const;
  // A file's text, read once and cached. Throws SystemError.
  const std::string& source(const std::string& name);
  // Snapshot-independent scripts, built once per kind.
  const std::vector<UserScriptEntry>& stableScripts(bool local);
  // The complete list for a controller (the snapshot script first for service pages).
  std::vector<UserScriptEntry> scripts(bool local, const std::string& key);

  // Patterns the two kinds of scripts may run on.
  static std::vector<std::string> serviceAllowList();
  static std::vector<std::string> localAllowList();

  const std::filesystem::path& root() const { return root_; }
  const Json& metadata() const { return metadata_; }
  const std::string& world() const { return world_; }

 private:
  std::filesystem::path root_;
  Json metadata_;
  std::string world_;
  std::map<std::string, std::string> sources_;
  std::map<bool, std::vector<UserScriptEntry>> templates_;
};

}  // namespace mrf
