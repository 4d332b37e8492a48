#pragma once
// The menu bar built once from the menu table as Gio menus with application
// actions and Ctrl shortcuts; validation re-applied on demand (titles, enabled
// states, check marks); the account menu refilled from its items; edit
// commands sent to the focused text field or web view.
#include <gtkmm.h>

#include <map>
#include <string>
#include <vector>

#include "app/AccountMenu.h"
#include "app/MenuModel.h"

namespace mrf {

// What the menus ask of the application.
class MenuHandler {
 public:
  virtual ~MenuHandler() = default;
  // Every command but the edit commands, which the menus route themselves.
  virtual void perform(MenuCommand command) = 0;
  virtual MenuContext menuContext() const = 0;
  virtual void openCurrentAccount() = 0;
  virtual void addAccount() = 0;
  virtual void renameAccount() = 0;
  virtual void selectAccount(const std::string& identity) = 0;
};

class MainMenus : public sigc::trackable {
 public:
  MainMenus(const Glib::RefPtr<Gtk::Application>& application, MenuHandler& handler);
  ~MainMenus();
  MainMenus(const MainMenus&) = delete;
  MainMenus& operator=(const MainMenus&) = delete;

  Glib::RefPtr<Gio::Menu> menuBar() const { return bar_; }
  // Applies the validation rule to every item.
  void validate();
  // Refills the account menu (and the check mark of the current account).
  void setAccounts(const std::vector<AccountMenuItem>& items);
  // A fresh menu with the same items, for a pop-up.
  static Glib::RefPtr<Gio::Menu> accountMenu(const std::vector<AccountMenuItem>& items);

  // Sends an edit command to the window's focused widget: WebKit's editing
  // command in a web view, the text widget's own action elsewhere. False when
  // nothing took it.
  static bool routeEditCommand(Gtk::Window* window, MenuCommand command);

  // The menu bar of `window` and its menus follow the pointer only once it
  // really moves, presses or touches: a pointer resting where the window or a
  // menu appears neither opens a menu nor selects a row (the bar from the
  // start, both from each opening of a menu), while any press or touch acts
  // at once. Each menu opens on its first row. A walk from the keyboard keeps
  // the menu and the row the keys chose, wherever the pointer rests and
  // however the menus' items were rebuilt.
  static void steadyMenus(Gtk::Window& window);

  // The label an item shows now (tests).
  std::string title(MenuCommand command) const;

 private:
  struct Placed {
    Glib::RefPtr<Gio::Menu> section;
    int index = 0;
    std::string label;
  };
  void addAction(MenuCommand command);
  static void fill(Gio::Menu& menu, const std::vector<AccountMenuItem>& items);

  Glib::RefPtr<Gtk::Application> application_;
  MenuHandler& handler_;
  Glib::RefPtr<Gio::Menu> bar_;
  Glib::RefPtr<Gio::Menu> accounts_;
  std::map<MenuCommand, Placed> placed_;
  std::map<MenuCommand, Glib::RefPtr<Gio::SimpleAction>> actions_;
  Glib::RefPtr<Gio::SimpleAction> selectAccount_;
  std::vector<std::string> actionNames_;
};

}  // namespace mrf
