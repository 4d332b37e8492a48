#pragma once
// The push channel's text: what every push carries besides its own keys, and
// the script that hands it to window.__mrfMacReceive.
#include "platform/Json.h"

#include <optional>
#include <string>

namespace mrf {

struct PagePush {
  // The payload with "foreground", "windowPreferences" and "dark" set (a key
  // of the same name is replaced) and, for the main web view only,
  // "sessionActive".
  static Json payload(Json base, bool foreground, std::optional<bool> sessionActive, const Json& windowPreferences,
                      bool dark);
  // window.__mrfMacReceive?.(<canonical JSON>); none when the payload holds a
  // value JSON cannot carry (the push is then dropped).
  static std::optional<std::string> script(const Json& payload);
  // A change of one of these settings makes the workspace refresh its preferences.
  static bool concernsWorkspace(const Json& records);
};

}  // namespace mrf
