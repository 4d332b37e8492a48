#include "app/gui/MainMenus.h"

#include <webkit/webkit.h>

#include <cmath>

namespace mrf {

namespace {

// A menu opening under the pointer: where the pointer was first seen over it,
// and whether it has moved since.
struct RestingPointer {
  bool seen = false;
  bool moved = false;
  double x = 0, y = 0;
};
constexpr const char* restingKey = "mrf-resting-pointer";

RestingPointer& restingOf(GtkWidget* popover) {
  return *static_cast<RestingPointer*>(g_object_get_data(G_OBJECT(popover), restingKey));
}

void targetRows(GtkWidget* popover, bool targeted) {
  if (GtkWidget* rows = gtk_popover_get_child(GTK_POPOVER(popover))) gtk_widget_set_can_target(rows, targeted);
}

// GTK hands the row under the pointer the selection as the menu maps over
// it; the rows take no pointer input until the pointer really moves.
void menuMapped(GtkWidget* popover, gpointer) {
  restingOf(popover) = RestingPointer{};
  targetRows(popover, false);
}

void pointerAt(GtkEventControllerMotion* controller, double x, double y, gpointer) {
  GtkWidget* popover = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  RestingPointer& pointer = restingOf(popover);
  if (pointer.moved) return;
  if (!pointer.seen) {
    pointer = RestingPointer{true, false, x, y};
    return;
  }
  if (std::abs(x - pointer.x) < 1 && std::abs(y - pointer.y) < 1) return;
  pointer.moved = true;
  targetRows(popover, true);
}

void followKeys(GtkWidget* popover) {
  if (g_object_get_data(G_OBJECT(popover), restingKey)) return;
  g_object_set_data_full(G_OBJECT(popover), restingKey, new RestingPointer,
                         [](gpointer data) { delete static_cast<RestingPointer*>(data); });
  g_signal_connect(popover, "map", G_CALLBACK(menuMapped), nullptr);
  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "enter", G_CALLBACK(pointerAt), nullptr);
  g_signal_connect(motion, "motion", G_CALLBACK(pointerAt), nullptr);
  gtk_widget_add_controller(popover, motion);
}

// Each item of a menu bar holds its menu as a child.
void followKeysBelow(GtkWidget* widget, bool inBar) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (inBar && GTK_IS_POPOVER(child)) {
      followKeys(child);
      continue;
    }
    followKeysBelow(child, inBar || GTK_IS_POPOVER_MENU_BAR(child));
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
    action->signal_activate().connect([act](const Glib::VariantBase&) { act(); });
    application_->add_action(action);
    actionNames_.push_back(name);
  };
  add("open-current-account", [this] { handler_.openCurrentAccount(); });
  add("add-account", [this] { handler_.addAccount(); });
  add("rename-account", [this] { handler_.renameAccount(); });
  selectAccount_ = Gio::SimpleAction::create_radio_string("select-account", "");
  selectAccount_->signal_activate().connect([this](const Glib::VariantBase& value) {
    if (!value.is_of_type(Glib::VARIANT_TYPE_STRING)) return;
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
    // From a menu, a shortcut or the application's D-Bus actions alike.
    g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE", "Marrowfinch menu command: %s",
                     std::string(actionName(command)).c_str());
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
  followKeysBelow(GTK_WIDGET(window.gobj()), false);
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
