/*
 * Builds the user scripts WebKit receives for local pages and for service pages, using files under
 * root and the metadata JSON. source() reads each file once and caches its text. stableScripts()
 * assembles the snapshot-independent list once per kind. scripts() puts a per-snapshot definition
 * in front of that list for service pages. Both caches last as long as the library, so a file
 * changed on disk after its first read is not seen.
 */
#include "web/WebScriptLibrary.h"

#include "mrf/BuildConfig.h"
#include "platform/Error.h"
#include "platform/Files.h"

#include <cerrno>

namespace mrf {
namespace {

// Script files are ours and small; a larger one is not a script of the bundle.
constexpr std::uint64_t maximumScriptBytes = 8ull * 1024 * 1024;

// The web origin host is spliced into the content wrapper between single
// quotes, as the wrapper's fixed text has it; only a plain host name is safe there.
constexpr bool isPlainHostName(const char* s) {
  // Null or empty text is rejected. Each character must be an ASCII letter, digit, dot or hyphen,
  // so a quote or backslash fails and stops the build through the static_assert.
  if (!s || !*s) return false;
  for (; *s; ++s) {
    const char c = *s;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  }
  return true;
}
static_assert(isPlainHostName(build::webHost), "the web origin host must be a plain host name");

// Injected at document start in this order, after the bridge and the compact style.
const char* const servicePageScripts[] = {"browsing.js", "reading.js", "media.js", "workspace.js"};

// Replaces occurrences left to right and resumes after each marker, so a replacement that contains
// the marker is not expanded again.
std::string replaceAll(std::string text, std::string_view marker, std::string_view replacement) {
  std::string out;
  // Reserves room for one replacement; further occurrences just grow the string.
  out.reserve(text.size() + replacement.size());
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(marker, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out.append(replacement);
    start = at + marker.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

UserScriptEntry makeScript(std::string source, UserScriptEntry::Time time, std::optional<std::string> world,
                          std::vector<std::string> allowList) {
  UserScriptEntry entry;
  entry.source = std::move(source);
  entry.injectionTime = time;
  // Every script built here runs in the top frame only.
  entry.mainFrameOnly = true;
  entry.world = std::move(world);
  entry.allowList = std::move(allowList);
  return entry;
}

}  // namespace

WebScriptLibrary::WebScriptLibrary(std::filesystem::path root, Json metadata, std::string world)
    : root_(std::move(root)), metadata_(std::move(metadata)), world_(std::move(world)) {}

std::vector<std::string> WebScriptLibrary::serviceAllowList() {
  return {std::string("https://") + build::webHost + "/*", "marrowfinch://app/home.html"};
}

std::vector<std::string> WebScriptLibrary::localAllowList() { return {"marrowfinch://app/*"}; }

std::string WebScriptLibrary::key(bool local, const Json& snapshot) {
  if (local) return "local";
  return json::canonical(snapshot);
}

std::string WebScriptLibrary::pageConfiguration(bool local) const {
  // Looks up a metadata member and uses the fallback when the metadata is not an object or lacks
  // the name. A member that is present but of another type passes through unchanged.
  auto member = [this](const char* name, Json fallback) -> Json {
    if (metadata_.is_object()) {
      auto it = metadata_.find(name);
      if (it != metadata_.end()) return *it;
    }
    return fallback;
  };
  Json config = Json::object();
  config["homeGuardCSS"] = member("homeGuardCSS", "");
  config["images"] = member("images", Json::object());
  config["local"] = local;
  config["manifest"] = member("manifest", Json::object());
  // Canonical JSON makes the text stable, so equal metadata yields identical script text.
  return json::canonical(config);
}

const std::string& WebScriptLibrary::source(const std::string& name) {
  // On a cache hit, the returned reference stays valid because map nodes are never erased here.
  if (auto it = sources_.find(name); it != sources_.end()) return it->second;
  files::ReadResult read = files::readBounded(root_ / name, maximumScriptBytes);
  if (read.status != files::ReadStatus::ok) {
    // Maps the read status to an errno for classifyErrno: missing gives ENOENT, over 8 MiB gives
    // EFBIG, and anything else gives the reported errno, or EIO when that is zero.
    int err = read.status == files::ReadStatus::missing ? ENOENT
              : read.status == files::ReadStatus::tooLarge ? EFBIG
                                                          : (read.error ? read.error : EIO);
    PortableError error = classifyErrno(err);
    error.description = "cannot read " + name + ": " + error.description;
    // Nothing is cached on failure, so a later call tries the read again.
    throw SystemError(std::move(error));
  }
  return sources_.emplace(name, std::move(read.data)).first->second;
}

const std::vector<UserScriptEntry>& WebScriptLibrary::stableScripts(bool local) {
  if (auto it = templates_.find(local); it != templates_.end()) return it->second;

  // Local scripts run in the page's own world; service scripts run in the configured world.
  const std::optional<std::string> world = local ? std::nullopt : std::optional<std::string>(world_);
  const std::vector<std::string> allow = local ? localAllowList() : serviceAllowList();
  const std::string config = pageConfiguration(local);
  // For service pages, the configuration is merged at run time with the start-up snapshot that
  // scripts() defines first. Snapshot members override configuration members of the same name.
  const std::string expression =
      local ? config : "Object.assign(" + config + ",window.__mrfMacStartupSnapshot)";

  std::vector<UserScriptEntry> list;
  list.push_back(makeScript(replaceAll(source("bridge.js"), configMarker, expression),
                            UserScriptEntry::Time::documentStart, world, allow));
  if (!local) {
    Json style = Json::object();
    style["css"] = source("compact.css");
    // The CSS travels as a JSON string member, so its quotes and newlines are escaped before it is
    // spliced into script text.
    list.push_back(makeScript("Object.defineProperty(window,'__mrfMacCompactStyle',{value:(" +
                                  json::canonical(style) + ").css});",
                              UserScriptEntry::Time::documentStart, world, allow));
    for (const char* name : servicePageScripts)
      list.push_back(makeScript(source(name), UserScriptEntry::Time::documentStart, world, allow));
    // Limits the content script at run time to the top window, on the web host over https or on
    // the local home page, in addition to its allow list.
    std::string content = "if(window.top===window&&((location.protocol==='https:'&&location.hostname==='";
    content += build::webHost;
    content += "')||location.href==='marrowfinch://app/home.html')){\n";
    content += source("content.js");
    content += "\n}";
    // This is the only entry injected at document end.
    list.push_back(makeScript(std::move(content), UserScriptEntry::Time::documentEnd, world, allow));
  }
  return templates_.emplace(local, std::move(list)).first->second;
}

std::vector<UserScriptEntry> WebScriptLibrary::scripts(bool local, const std::string& key) {
  const std::vector<UserScriptEntry>& stable = stableScripts(local);
  // Local pages get the cached list unchanged, and the key is not used.
  if (local) return stable;
  std::vector<UserScriptEntry> list;
  list.reserve(stable.size() + 1);
  // The key is the canonical snapshot JSON spliced in as a literal. It goes first so the bridge's
  // Object.assign finds the snapshot defined.
  list.push_back(makeScript("Object.defineProperty(window,'__mrfMacStartupSnapshot',{value:" + key + "});",
                            UserScriptEntry::Time::documentStart, world_, serviceAllowList()));
  // Snapshot, bridge, style, four page scripts and content make eight entries, matching
  // serviceScriptCount.
  list.insert(list.end(), stable.begin(), stable.end());
  return list;
}

}  // namespace mrf
