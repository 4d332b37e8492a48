#pragma once
// The fixed entries of the workspace's bottom navigation bar.
#include <string>
#include <vector>

namespace mrf {

struct BrowsingNavigation {
  BrowsingNavigation(std::string id, std::string title, std::string symbol)
      : id(std::move(id)), title(std::move(title)), symbol(std::move(symbol)) {}

  const std::string id;      // key; also what the page's activate() receives
  const std::string title;   // label under the icon
  const std::string symbol;  // symbol image name (resources/icons)

  // Only "home" and "ai" stay visible in focus mode.
  bool showsInFocus() const { return id == "home" || id == "ai"; }

  // The seven entries, left to right, built once.
  static const std::vector<BrowsingNavigation>& items();
};

}  // namespace mrf
