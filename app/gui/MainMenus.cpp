#include "app/gui/MainMenus.h"

#include <webkit/webkit.h>

#include <cmath>

namespace mrf {

namespace {

// A part of the menus that a pointer at rest must not steer: while held, it
// takes no pointer input until the pointer is seen more than a pixel from
// where it was last seen.
struct RestingPointer {
  GtkWidget* held = nullptr;
  bool holding = false;
  bool known = false;
  double x = 0, y = 0;
};
constexpr const char* restingKey = "mrf-resting-pointer";

RestingPointer& restingOf(GtkWidget* widget) {
  return *static_cast<RestingPointer*>(g_object_get_data(G_OBJECT(widget), restingKey));
}

// `forget`: the place last seen does not count (a menu's surface is new each time it maps).
void hold(RestingPointer& pointer, GtkWidget* held, bool forget) {
  pointer.held = held;
  pointer.holding = held != nullptr;
  if (forget) pointer.known = false;
  if (held) gtk_widget_set_can_target(held, false);
}

void pointerAt(GtkEventControllerMotion*, double x, double y, gpointer data) {
  RestingPointer& pointer = *static_cast<RestingPointer*>(data);
  const bool moved = pointer.known && (std::abs(x - pointer.x) >= 1 || std::abs(y - pointer.y) >= 1);
  pointer.known = true;
  pointer.x = x;
  pointer.y = y;
  if (!pointer.holding || !moved) return;
  pointer.holding = false;
  gtk_widget_set_can_target(pointer.held, true);
}

// `watched` reports the pointer over the part `held` belongs to.
void watchPointer(GtkWidget* watched, GtkWidget* held) {
  auto* pointer = new RestingPointer;
  g_object_set_data_full(G_OBJECT(held), restingKey, pointer,
                         [](gpointer data) { delete static_cast<RestingPointer*>(data); });
  GtkEventController* motion = gtk_event_controller_motion_new();
  gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
  g_signal_connect(motion, "enter", G_CALLBACK(pointerAt), pointer);
  g_signal_connect(motion, "motion", G_CALLBACK(pointerAt), pointer);
  gtk_widget_add_controller(watched, motion);
}

bool isRow(GtkWidget* widget) {
  switch (gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget))) {
    case GTK_ACCESSIBLE_ROLE_MENU_ITEM:
    case GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX:
    case GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO:
      return true;
    default:
      return false;
  }
}

// The first row a key can reach, in the menu's own order.
GtkWidget* firstRow(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_get_visible(child) || !gtk_widget_is_sensitive(child)) continue;
    if (isRow(child) && gtk_widget_get_focusable(child)) return child;
    if (GtkWidget* row = firstRow(child)) return row;
  }
  return nullptr;
}

// GTK hands the row under a resting pointer the selection as the menu maps
// over it, and a bar item under it the open menu as the menus' surfaces come
// and go; both wait for the pointer to really move. GTK also picks the row a
// menu opens on by the rows' places, and a row the menu model made while the
// menu was closed has none yet: the first row is chosen in the menu's order.
void menuMapped(GtkWidget* popover, gpointer) {
  hold(restingOf(popover), gtk_popover_get_child(GTK_POPOVER(popover)), true);
  if (GtkWidget* bar = gtk_widget_get_ancestor(popover, GTK_TYPE_POPOVER_MENU_BAR)) hold(restingOf(bar), bar, false);
  if (GtkWidget* row = firstRow(popover)) gtk_widget_grab_focus(row);
}

void followKeys(GtkWidget* popover) {
  if (g_object_get_data(G_OBJECT(popover), restingKey)) return;
  watchPointer(popover, popover);
  g_signal_connect(popover, "map", G_CALLBACK(menuMapped), nullptr);
}

// Each item of a menu bar holds its menu as a child.
void followKeysBelow(GtkWidget* window, GtkWidget* widget, bool inBar) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (inBar && GTK_IS_POPOVER(child)) {
      followKeys(child);
      continue;
    }
    if (GTK_IS_POPOVER_MENU_BAR(child) && !g_object_get_data(G_OBJECT(child), restingKey)) {
      // A window that appears under the pointer does not hand the bar the focus either.
      watchPointer(window, child);
      hold(restingOf(child), child, false);
    }
    followKeysBelow(window, child, inBar || GTK_IS_POPOVER_MENU_BAR(child));
  }
}

bool isEdit(MenuCommand command) {
  switch (command) {
    case MenuCommand::undo:
    case MenuCommand::cut:
    case MenuCommand::copy:
    case MenuCommand::paste:
    case MenuCommand::selectAll:
      return true;
    default:
      return false;
  }
}

std::string appAction(std::string_view name) { return "app." + std::string(name); }

// From a menu, a shortcut or the application's D-Bus actions alike.
void logCommand(std::string_view name) {
  g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE", "Marrowfinch menu command: %s",
                   std::string(name).c_str());
}

}  // namespace

MainMenus::MainMenus(const Glib::RefPtr<Gtk::Application>& application, MenuHandler& handler)
    : application_(application), handler_(handler), bar_(Gio::Menu::create()) {
  for (const MenuEntry& entry : mrf::menuBar()) {
    auto menu = Gio::Menu::create();
    if (entry.accounts) {
      accounts_ = menu;
    } else {
      auto section = Gio::Menu::create();
      menu->append_section(section);
      for (const MenuItemEntry& item : entry.items) {
        if (!item.command) {
          section = Gio::Menu::create();
          menu->append_section(section);
          continue;
        }
        const auto name = actionName(*item.command);
        placed_[*item.command] = Placed{section, section->get_n_items(), item.title};
        section->append(item.title, appAction(name));
        addAction(*item.command);
        if (!item.accelerator.empty()) application_->set_accels_for_action(appAction(name), {item.accelerator});
      }
    }
    bar_->append_submenu(entry.title, menu);
  }

  auto add = [this](const char* name, std::function<void()> act) {
    auto action = Gio::SimpleAction::create(name);
    action->signal_activate().connect([name, act](const Glib::VariantBase&) {
      logCommand(name);
      act();
    });
    application_->add_action(action);
    actionNames_.push_back(name);
  };
  add("open-current-account", [this] { handler_.openCurrentAccount(); });
  add("add-account", [this] { handler_.addAccount(); });
  add("rename-account", [this] { handler_.renameAccount(); });
  selectAccount_ = Gio::SimpleAction::create_radio_string("select-account", "");
  selectAccount_->signal_activate().connect([this](const Glib::VariantBase& value) {
    if (!value.is_of_type(Glib::VARIANT_TYPE_STRING)) return;
    logCommand("select-account");
    const auto identity = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
    // The check mark follows the registry, not the click: a refused switch keeps it.
    handler_.selectAccount(identity);
  });
  application_->add_action(selectAccount_);
  actionNames_.push_back("select-account");
  validate();
}

MainMenus::~MainMenus() {
  for (const auto& name : actionNames_) application_->remove_action(name);
}

void MainMenus::addAction(MenuCommand command) {
  const std::string name(actionName(command));
  Glib::RefPtr<Gio::SimpleAction> action = command == MenuCommand::togglePin
                                               ? Gio::SimpleAction::create_bool(name, false)
                                               : Gio::SimpleAction::create(name);
  action->signal_activate().connect([this, command](const Glib::VariantBase&) {
    logCommand(actionName(command));
    if (isEdit(command)) {
      routeEditCommand(application_->get_active_window(), command);
    } else {
      handler_.perform(command);
    }
    validate();
  });
  application_->add_action(action);
  actions_[command] = action;
  actionNames_.push_back(name);
}

void MainMenus::validate() {
  const MenuContext context = handler_.menuContext();
  for (auto& [command, action] : actions_) {
    const MenuItemState state = validateMenuItem(command, context);
    action->set_enabled(state.enabled);
    if (state.checked) action->set_state(Glib::Variant<bool>::create(*state.checked));
    auto placed = placed_.find(command);
    if (state.title && placed != placed_.end() && placed->second.label != *state.title) {
      Placed& p = placed->second;
      p.section->remove(p.index);
      p.section->insert(p.index, *state.title, appAction(actionName(command)));
      p.label = *state.title;
    }
  }
}

void MainMenus::fill(Gio::Menu& menu, const std::vector<AccountMenuItem>& items) {
  using K = AccountMenuItem::Kind;
  menu.remove_all();
  auto section = Gio::Menu::create();
  menu.append_section(section);
  for (const auto& item : items) {
    switch (item.kind) {
      case K::separator:
        section = Gio::Menu::create();
        menu.append_section(section);
        break;
      case K::openCurrent:
        section->append(menuLabel(item.title), "app.open-current-account");
        break;
      case K::add:
        section->append(menuLabel(item.title), "app.add-account");
        break;
      case K::rename:
        section->append(menuLabel(item.title), "app.rename-account");
        break;
      case K::account: {
        auto entry = Gio::MenuItem::create(menuLabel(item.title), "");
        entry->set_action_and_target("app.select-account",
                                     Glib::Variant<Glib::ustring>::create(item.identity.value_or("")));
        section->append_item(entry);
        break;
      }
    }
  }
}

void MainMenus::setAccounts(const std::vector<AccountMenuItem>& items) {
  fill(*accounts_, items);
  for (const auto& item : items) {
    if (item.checked && item.identity) selectAccount_->set_state(Glib::Variant<Glib::ustring>::create(*item.identity));
  }
}

Glib::RefPtr<Gio::Menu> MainMenus::accountMenu(const std::vector<AccountMenuItem>& items) {
  auto menu = Gio::Menu::create();
  fill(*menu, items);
  return menu;
}

void MainMenus::followKeysUnderARestingPointer(Gtk::Window& window) {
  followKeysBelow(GTK_WIDGET(window.gobj()), GTK_WIDGET(window.gobj()), false);
}

bool MainMenus::routeEditCommand(Gtk::Window* window, MenuCommand command) {
  if (!window) return false;
  Gtk::Widget* focus = window->get_focus();
  for (Gtk::Widget* widget = focus; widget; widget = widget->get_parent()) {
    if (!WEBKIT_IS_WEB_VIEW(widget->gobj())) continue;
    const char* editing = nullptr;
    switch (command) {
      case MenuCommand::undo: editing = WEBKIT_EDITING_COMMAND_UNDO; break;
      case MenuCommand::cut: editing = WEBKIT_EDITING_COMMAND_CUT; break;
      case MenuCommand::copy: editing = WEBKIT_EDITING_COMMAND_COPY; break;
      case MenuCommand::paste: editing = WEBKIT_EDITING_COMMAND_PASTE; break;
      case MenuCommand::selectAll: editing = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
      default: return false;
    }
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(widget->gobj()), editing);
    return true;
  }
  if (!focus) return false;
  const char* action = nullptr;
  switch (command) {
    case MenuCommand::undo: action = "text.undo"; break;
    case MenuCommand::cut: action = "clipboard.cut"; break;
    case MenuCommand::copy: action = "clipboard.copy"; break;
    case MenuCommand::paste: action = "clipboard.paste"; break;
    case MenuCommand::selectAll: action = "selection.select-all"; break;
    default: return false;
  }
  return focus->activate_action(action);
}

std::string MainMenus::title(MenuCommand command) const {
  auto it = placed_.find(command);
  return it == placed_.end() ? std::string() : it->second.label;
}

}  // namespace mrf
