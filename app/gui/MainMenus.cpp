#include "app/gui/MainMenus.h"

#include <webkit/webkit.h>

namespace mrf {

namespace {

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
