/*
 * Builds a GTK popover menu from plain item descriptions and sends every choice back to one
 * handler by identifier. The constructor parents the popover to the widget and installs the action
 * group under the prefix. setItems rebuilds both the actions and the menu model. popup and popdown
 * show and hide the menu, and activate runs an item through the same action path a click would
 * use. The destructor detaches the group and unparents the popover.
 */
#include "workspace/WorkspaceMenus.h"

#include <map>

namespace mrf {

WorkspaceMenu::WorkspaceMenu(Gtk::Widget& parent, std::string prefix)
    : parent_(parent), prefix_(std::move(prefix)), actions_(Gio::SimpleActionGroup::create()) {
  popover_.set_has_arrow(false);
  popover_.set_position(Gtk::PositionType::BOTTOM);
  popover_.set_halign(Gtk::Align::START);
  popover_.set_parent(parent_);
  parent_.insert_action_group(prefix_, actions_);
  // track_obj drops this slot once popover_ is destroyed, so the lambda never runs after its menu
  // is gone.
  popover_.signal_closed().connect(sigc::track_obj(
      [this] {
        if (onClosed) onClosed();
      },
      popover_));
}

WorkspaceMenu::~WorkspaceMenu() {
  // Cleared first so that a close signal raised while unparenting calls nothing.
  onClosed = nullptr;
  parent_.insert_action_group(prefix_, {});
  if (popover_.get_parent()) popover_.unparent();
}

void WorkspaceMenu::setItems(const std::string& title, const std::vector<WorkspaceMenuItem>& items,
                             std::function<void(const std::string&)> handler) {
  title_ = title;
  items_ = items;
  handler_ = std::move(handler);
  // Old actions are removed so that identifiers missing from the new list no longer resolve for
  // activate or for menu entries.
  for (const auto& name : actions_->list_actions()) actions_->remove_action(name);

  auto top = Gio::Menu::create();
  auto middle = Gio::Menu::create();
  auto bottom = Gio::Menu::create();
  // Submenus are keyed by title, so items with the same submenu title merge into one submenu.
  // submenuOrder keeps first-appearance order because std::map sorts by title: items in "B", "A",
  // "B" give submenus B then A.
  std::map<std::string, Glib::RefPtr<Gio::Menu>> submenus;
  std::vector<std::string> submenuOrder;
  for (const auto& item : items_) {
    Glib::RefPtr<Gio::SimpleAction> action;
    if (item.checkable) {
      action = Gio::SimpleAction::create_bool(item.identifier, item.checked);
    } else {
      action = Gio::SimpleAction::create(item.identifier);
    }
    action->set_enabled(item.enabled);
    // The identifier, not the menu: the menu may be gone by the time the action runs.
    action->signal_activate().connect([this, id = item.identifier](const Glib::VariantBase&) {
      if (handler_) {
        auto run = handler_;  // the handler may replace the items
        run(id);
      }
    });
    actions_->add_action(action);
    // The action name joins the prefix and the identifier, for example "more" and "copy" give
    // "more.copy". This matches the group installed under prefix_.
    auto entry = Gio::MenuItem::create(item.title, prefix_ + "." + item.identifier);
    switch (item.place) {
      case WorkspaceMenuItem::Place::top:
        top->append_item(entry);
        break;
      case WorkspaceMenuItem::Place::bottom:
        bottom->append_item(entry);
        break;
      case WorkspaceMenuItem::Place::submenu: {
        auto& menu = submenus[item.submenu];
        if (!menu) {
          menu = Gio::Menu::create();
          submenuOrder.push_back(item.submenu);
        }
        menu->append_item(entry);
        break;
      }
    }
  }
  for (const auto& name : submenuOrder) middle->append_submenu(name, submenus[name]);
  auto model = Gio::Menu::create();
  // Sections always come out as top, then submenus, then bottom, whatever the item order. An empty
  // group adds no section.
  for (const auto& section : {top, middle, bottom}) {
    if (section->get_n_items() > 0) model->append_section(section);
  }
  popover_.set_menu_model(model);
}

void WorkspaceMenu::popup(const Gdk::Rectangle& area) {
  popover_.set_pointing_to(area);
  popover_.popup();
}

void WorkspaceMenu::popdown() {
  if (popover_.get_visible()) popover_.popdown();
}

bool WorkspaceMenu::activate(const std::string& identifier) {
  auto action = actions_->lookup_action(identifier);
  // Unknown identifiers and disabled items return false without reaching the handler.
  if (!action || !action->get_enabled()) return false;
  action->activate();
  return true;
}

}  // namespace mrf
