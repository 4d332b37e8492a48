/*
 * Builds push payloads and the script that delivers them, and tells whether a settings change
 * concerns the workspace.
 */
#include "app/PagePush.h"

#include <array>
#include <string_view>

namespace mrf {

Json PagePush::payload(Json base, bool foreground, std::optional<bool> sessionActive, const Json& windowPreferences,
                       bool dark) {
  // A non-object base is discarded for an empty object, so the keys below can always be set.
  if (!base.is_object()) base = Json::object();
  base["foreground"] = foreground;
  if (sessionActive) base["sessionActive"] = *sessionActive;
  base["windowPreferences"] = windowPreferences;
  base["dark"] = dark;
  return base;
}

std::optional<std::string> PagePush::script(const Json& payload) {
  const std::optional<std::string> text = json::tryCanonical(payload);
  if (!text) return std::nullopt;
  return "window.__mrfMacReceive?.(" + *text + ");";
}

bool PagePush::concernsWorkspace(const Json& records) {
  static constexpr std::array<std::string_view, 4> keys{"enabled", "pausedUntil", "applyOnHome", "hideHomeFeed"};
  if (!records.is_object()) return false;
  for (std::string_view key : keys) {
    // One matching key is enough; a non-object records value never matches.
    if (records.contains(key)) return true;
  }
  return false;
}

}  // namespace mrf
