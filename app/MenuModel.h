#pragma once
// The menu bar as data: five menus in order, each item's title, action and
// shortcut, and the one validation rule that decides titles, enabled states and
// check marks from the application's state. The GTK side builds Gio menus from
// this table once and re-applies validation after every state change.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/WindowState.h"

namespace mrf {

enum class MenuCommand {
  about, settings, privacy, appSettings, downloadPage, updates, hide, quit,
  undo, cut, copy, paste, selectAll,
  openSharedText, pasteSharedNote, back, forward, reload, goHome, focusCurrentSearch, findInPage, returnToSearch,
  finishSearch, toggleSidebar, openInBrowser,
  minimize, toggleFullScreen, compactWindow, standardWindow, toggleSmallWindow, togglePin,
  presetCompactSearch, presetComfortableReading, presetDefaultSize,
};

struct MenuItemEntry {
  std::optional<MenuCommand> command;  // none: a separator
  std::string title;
  // GTK accelerator, empty when the item has none.
  std::string accelerator;
};

struct MenuEntry {
  std::string title;
  std::vector<MenuItemEntry> items;
  // The account menu's items come from the account registry.
  bool accounts = false;
};

// The five menus: "Marrowfinch", "编辑", "浏览", "账号", "窗口".
const std::vector<MenuEntry>& menuBar();

// The action's name without its "app." prefix (e.g. "toggle-small-window").
std::string_view actionName(MenuCommand command);
// The window-size preset an item applies, if it is one of the three.
std::optional<WindowPreset> presetOf(MenuCommand command);

struct MenuContext {
  bool hasMainWindow = false;
  bool fullScreen = false;
  WindowMode mode = WindowMode::standard;
  bool pinned = false;
  bool hasWorkspace = false;
  bool canFindInNote = false;
  std::string returnToSearchLabel;
};

struct MenuItemState {
  bool enabled = true;
  std::optional<std::string> title;  // a title that replaces the table's
  std::optional<bool> checked;
  bool operator==(const MenuItemState&) const = default;
};

MenuItemState validateMenuItem(MenuCommand command, const MenuContext& context);

// A menu label shown as typed: underscores are not mnemonics.
std::string menuLabel(std::string_view text);

}  // namespace mrf
