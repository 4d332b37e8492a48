#pragma once
// The workspace's menus: a display-free description of their items, and the
// GTK menus built from it. GTK menus do not block while open: choosing an item
// runs its action whether or not the menu is still shown.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mrf {

class QuietPanelController;

struct WorkspaceMenuItem {
  enum class Place { top, submenu, bottom };
  std::string title;
  std::string identifier;
  bool enabled = true;
  bool checked = false;     // shown with a check mark
  bool checkable = false;   // carries a check state at all
  Place place = Place::top;
  std::string submenu;      // the submenu's title, for Place::submenu
  bool operator==(const WorkspaceMenuItem&) const = default;
};

// One menu popped up over the workspace: its items become actions of the group
// `prefix` on the parent widget, and choosing one calls `handler` with its identifier.
class WorkspaceMenu {
 public:
  WorkspaceMenu(Gtk::Widget& parent, std::string prefix);
  ~WorkspaceMenu();
  WorkspaceMenu(const WorkspaceMenu&) = delete;
  WorkspaceMenu& operator=(const WorkspaceMenu&) = delete;

  // Replaces the items; the menu keeps its place and handler.
  void setItems(const std::string& title, const std::vector<WorkspaceMenuItem>& items,
                std::function<void(const std::string&)> handler);
  // Shows the menu pointing at `area` in the parent's coordinates.
  void popup(const Gdk::Rectangle& area);
  void popdown();
  bool shown() const { return popover_.get_visible(); }
  Gtk::PopoverMenu& popover() { return popover_; }
  const std::vector<WorkspaceMenuItem>& items() const { return items_; }
  const std::string& title() const { return title_; }
  // Runs the item as a click on it would (enabled items only); false otherwise.
  bool activate(const std::string& identifier);
  // Told when the menu has closed.
  std::function<void()> onClosed;

 private:
  Gtk::Widget& parent_;
  std::string prefix_;
  std::string title_;
  Gtk::PopoverMenu popover_;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  std::vector<WorkspaceMenuItem> items_;
  std::function<void(const std::string&)> handler_;
};

// What the controller's popover behaviours hold besides its fields.
struct WorkspaceMenuHost {
  explicit WorkspaceMenuHost(Gtk::Widget& parent) : video(parent, "video"), more(parent, "more") {}
  WorkspaceMenu video;
  WorkspaceMenu more;
  std::shared_ptr<QuietPanelController> focusPanel;
  std::shared_ptr<QuietPanelController> readingPanel;
  std::vector<sigc::connection> connections;
  // Popovers showing the panels above: emptied before the panels go.
  std::vector<Gtk::Popover*> popovers;
  ~WorkspaceMenuHost() {
    for (auto& connection : connections) connection.disconnect();
    for (auto* popover : popovers) popover->unset_child();
  }
};

}  // namespace mrf
