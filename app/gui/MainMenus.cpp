#include "app/gui/MainMenus.h"

#include <webkit/webkit.h>

#include <cmath>
#include <optional>

#include "platform/gui/ScreenPointer.h"

namespace mrf {

namespace {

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
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_get_visible(child) || !gtk_widget_is_sensitive(child)) continue;
    if (isRow(child) && gtk_widget_get_focusable(child)) return child;
    if (GtkWidget* row = firstRow(child)) return row;
  }
  return nullptr;
}

// GTK gives the bar item under a resting pointer the focus as the window
// appears under it and the open menu as menus' surfaces map and unmap under
// it, and the row under it the selection as its menu maps. Those crossings
// come from surfaces, not from the pointer. So from the moment the window or
// a menu shows, the bar (or that menu's rows) is held: a target GTK picks
// while the pointer has not moved skips it. A real move, a press or a touch
// lifts the hold before GTK picks the target of that event. Every surface's
// events pass an emission hook first, ahead of GTK's own handler.
struct Hold {
  // The bar, or a menu's rows.
  GtkWidget* held = nullptr;
  bool holding = false;
  // GTK last picked the pointer's target (at an enter, a motion, a release)
  // while holding: a press that follows would go to what lies behind, so it
  // is carried out here.
  bool stale = false;
  // Where the pointer was on the screen when the hold began (X11).
  std::optional<ScreenPoint> rest;
  // Elsewhere, its last place seen in the surface.
  bool seen = false;
  double x = 0, y = 0;
  // A row pressed while its target was stale: the release over it runs it.
  GtkWidget* pressedRow = nullptr;
};
constexpr const char* holdKey = "mrf-menu-hold";

Hold* holdOf(GtkWidget* native) { return static_cast<Hold*>(g_object_get_data(G_OBJECT(native), holdKey)); }

void setPressedRow(Hold& hold, GtkWidget* row) {
  if (hold.pressedRow)
    g_object_remove_weak_pointer(G_OBJECT(hold.pressedRow), reinterpret_cast<gpointer*>(&hold.pressedRow));
  hold.pressedRow = row;
  if (row) g_object_add_weak_pointer(G_OBJECT(row), reinterpret_cast<gpointer*>(&hold.pressedRow));
}

void release(Hold& hold) {
  if (!hold.holding) return;
  hold.holding = false;
  gtk_widget_set_can_target(hold.held, true);
}

// `forget`: the place last seen in the surface does not count (a menu's
// surface is new each time it maps).
void beginHold(GtkWidget* native, GtkWidget* held, bool forget) {
  Hold& hold = *holdOf(native);
  hold.held = held;
  hold.holding = true;
  hold.rest = screenPointer(gtk_widget_get_display(native));
  if (forget) hold.seen = false;
  gtk_widget_set_can_target(held, false);
}

// Notes the pointer's place in the surface; true when it is a pixel or more
// from the one seen before.
bool note(Hold& hold, GdkEvent* event) {
  double x = 0, y = 0;
  if (!gdk_event_get_position(event, &x, &y)) return false;
  const bool far = hold.seen && (std::abs(x - hold.x) >= 1 || std::abs(y - hold.y) >= 1);
  hold.seen = true;
  hold.x = x;
  hold.y = y;
  return far;
}

// Whether the pointer has really moved since the hold began.
bool moved(Hold& hold, GdkEvent* event) {
  if (hold.rest) {
    const auto now = screenPointer(gdk_event_get_display(event));
    return now && *now != *hold.rest;
  }
  return note(hold, event);
}

// The widget of `native` under the event, as GTK would pick it now.
GtkWidget* widgetUnder(GtkWidget* native, GdkEvent* event) {
  double x = 0, y = 0, dx = 0, dy = 0;
  if (!gdk_event_get_position(event, &x, &y)) return nullptr;
  gtk_native_get_surface_transform(GTK_NATIVE(native), &dx, &dy);
  return gtk_widget_pick(native, x - dx, y - dy, GTK_PICK_DEFAULT);
}

bool within(GtkWidget* widget, GtkWidget* part) {
  return widget && (widget == part || gtk_widget_is_ancestor(widget, part));
}

// A press GTK hands to what lies behind the part it picked no target in:
// done here as the part itself would (a bar item opens its menu on the
// press; a row runs on the release over it).
void pressOnStaleTarget(Hold& hold, GtkWidget* native, GdkEvent* event) {
  GtkWidget* hit = widgetUnder(native, event);
  if (!within(hit, hold.held)) return;
  if (GTK_IS_POPOVER_MENU_BAR(hold.held)) {
    GtkWidget* item = hit;
    while (item && gtk_widget_get_parent(item) != hold.held) item = gtk_widget_get_parent(item);
    if (item && item != hold.held) gtk_widget_activate(item);
    return;
  }
  for (GtkWidget* widget = hit; widget && widget != hold.held; widget = gtk_widget_get_parent(widget)) {
    if (isRow(widget)) {
      setPressedRow(hold, widget);
      return;
    }
  }
}

void eventOn(Hold& hold, GtkWidget* native, GdkEvent* event) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_ENTER_NOTIFY:
    case GDK_MOTION_NOTIFY:
      if (hold.holding) {
        if (moved(hold, event)) release(hold);
      } else if (!hold.rest) {
        note(hold, event);
      }
      hold.stale = hold.holding;
      break;
    case GDK_TOUCH_BEGIN:
      release(hold);
      break;
    case GDK_BUTTON_PRESS: {
      const bool stale = hold.stale;
      release(hold);
      if (stale && gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY)
        pressOnStaleTarget(hold, native, event);
      break;
    }
    case GDK_BUTTON_RELEASE:
      if (GtkWidget* row = hold.pressedRow) {
        setPressedRow(hold, nullptr);
        if (within(widgetUnder(native, event), row)) gtk_widget_activate(row);
      }
      // GTK picks the target again as the press's grab ends.
      hold.stale = hold.holding;
      break;
    default:
      break;
  }
}

gboolean surfaceEvent(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  auto* surface = static_cast<GdkSurface*>(g_value_get_object(&values[0]));
  auto* event = static_cast<GdkEvent*>(g_value_get_pointer(&values[1]));
  GtkNative* native = surface && event ? gtk_native_get_for_surface(surface) : nullptr;
  if (Hold* hold = native ? holdOf(GTK_WIDGET(native)) : nullptr) eventOn(*hold, GTK_WIDGET(native), event);
  return TRUE;
}

void watchEvents(GtkWidget* native) {
  static const gulong hook = [] {
    g_type_class_unref(g_type_class_ref(GDK_TYPE_SURFACE));
    return g_signal_add_emission_hook(g_signal_lookup("event", GDK_TYPE_SURFACE), 0, surfaceEvent, nullptr,
                                      nullptr);
  }();
  (void)hook;
  g_object_set_data_full(G_OBJECT(native), holdKey, new Hold, [](gpointer data) {
    auto* hold = static_cast<Hold*>(data);
    setPressedRow(*hold, nullptr);
    delete hold;
  });
}

// A menu that maps holds its rows and the bar. GTK picks the row a menu
// opens on by the rows' places, and a row the menu model made while the
// menu was closed has none yet: the first row is chosen in the menu's order.
void menuMapped(GtkWidget* popover, gpointer) {
  beginHold(popover, gtk_popover_get_child(GTK_POPOVER(popover)), true);
  if (GtkWidget* bar = gtk_widget_get_ancestor(popover, GTK_TYPE_POPOVER_MENU_BAR)) {
    beginHold(GTK_WIDGET(gtk_widget_get_native(bar)), bar, false);
  }
  if (GtkWidget* row = firstRow(popover)) gtk_widget_grab_focus(row);
}

void steadyMenu(GtkWidget* popover) {
  if (holdOf(popover)) return;
  watchEvents(popover);
  g_signal_connect(popover, "map", G_CALLBACK(menuMapped), nullptr);
}

// Each item of a menu bar holds its menu as a child.
void steadyMenusBelow(GtkWidget* window, GtkWidget* widget, bool inBar) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (inBar && GTK_IS_POPOVER(child)) {
      steadyMenu(child);
      continue;
    }
    if (GTK_IS_POPOVER_MENU_BAR(child) && !holdOf(window)) {
      // The window is about to appear, perhaps under the pointer.
      watchEvents(window);
      beginHold(window, child, false);
    }
    steadyMenusBelow(window, child, inBar || GTK_IS_POPOVER_MENU_BAR(child));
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

void MainMenus::steadyMenus(Gtk::Window& window) {
  steadyMenusBelow(GTK_WIDGET(window.gobj()), GTK_WIDGET(window.gobj()), false);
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
