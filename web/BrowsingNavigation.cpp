/*
 * Builds the navigation bar's entries once, in a function-local static, and hands out that one
 * table by reference.
 */
#include "web/BrowsingNavigation.h"

namespace mrf {

const std::vector<BrowsingNavigation>& BrowsingNavigation::items() {
  // A static local is initialised only once, on the first call.
  static const std::vector<BrowsingNavigation> table{
      {"home", "主页", "house"},
      {"ai", "点点", "bubble.left"},
      {"red", "视频", "play.rectangle"},
      {"publish", "发布", "plus.square"},
      {"notifications", "提醒", "bell"},
      {"messages", "消息", "ellipsis.bubble"},
      {"account", "我", "person.crop.circle"},
  };
  return table;
}

}  // namespace mrf
