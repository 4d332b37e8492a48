// WebScriptLibrary's WebKit side. WebKitGTK cannot list a content manager's
// scripts, so the key and the number of scripts we added are kept on the
// manager itself; removeAll() is the one way other code clears them.
#include "web/WebScriptLibrary.h"

#include <webkit/webkit.h>

namespace mrf {
namespace {

constexpr const char* markKey = "mrf-web-script-library-installed";

struct InstalledMark {
  std::string key;
  std::size_t count = 0;
};

InstalledMark* markOf(WebKitUserContentManager* controller) {
  return static_cast<InstalledMark*>(g_object_get_data(G_OBJECT(controller), markKey));
}

// Owns a NULL-terminated array of C strings for WebKit's allow lists.
struct CStringList {
  explicit CStringList(const std::vector<std::string>& items) {
    for (const std::string& s : items) pointers.push_back(s.c_str());
    pointers.push_back(nullptr);
  }
  const char* const* get() const { return pointers.size() > 1 ? pointers.data() : nullptr; }
  std::vector<const char*> pointers;
};

WebKitUserScript* makeUserScript(const UserScriptEntry& entry) {
  const WebKitUserContentInjectedFrames frames =
      entry.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
  const WebKitUserScriptInjectionTime time = entry.injectionTime == UserScriptEntry::Time::documentEnd
                                                 ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END
                                                 : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  CStringList allow(entry.allowList);
  if (entry.world)
    return webkit_user_script_new_for_world(entry.source.c_str(), frames, time, entry.world->c_str(), allow.get(),
                                            nullptr);
  return webkit_user_script_new(entry.source.c_str(), frames, time, allow.get(), nullptr);
}

}  // namespace

bool WebScriptLibrary::install(WebKitUserContentManager* controller, bool local, const Json& snapshot) {
  const std::string k = key(local, snapshot);
  const std::size_t expected = local ? localScriptCount : serviceScriptCount;
  if (const InstalledMark* mark = markOf(controller); mark && mark->key == k && mark->count == expected)
    return false;

  // Build everything first so a failure leaves the controller as it was.
  std::vector<UserScriptEntry> list = scripts(local, k);
  std::vector<WebKitUserScript*> built;
  built.reserve(list.size());
  for (const UserScriptEntry& entry : list) built.push_back(makeUserScript(entry));

  webkit_user_content_manager_remove_all_scripts(controller);
  for (WebKitUserScript* script : built) {
    webkit_user_content_manager_add_script(controller, script);
    webkit_user_script_unref(script);
  }
  g_object_set_data_full(G_OBJECT(controller), markKey, new InstalledMark{k, built.size()},
                         [](gpointer data) { delete static_cast<InstalledMark*>(data); });
  return true;
}

void WebScriptLibrary::removeAll(WebKitUserContentManager* controller) {
  webkit_user_content_manager_remove_all_scripts(controller);
  g_object_set_data(G_OBJECT(controller), markKey, nullptr);
}

std::optional<std::string> WebScriptLibrary::installedKey(WebKitUserContentManager* controller) {
  if (const InstalledMark* mark = markOf(controller)) return mark->key;
  return std::nullopt;
}

}  // namespace mrf
