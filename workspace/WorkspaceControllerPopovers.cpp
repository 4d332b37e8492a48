// The focus and reading popovers, the More menu, focus commands, Escape
// routing and the outside-click rules of the popover monitor.
#include <algorithm>
#include <cmath>

#include "store/LocalStore.h"
#include "web/SharedNoteLink.h"
#include "web/SiteNavigation.h"
#include "workspace/PopoverPanelViews.h"
#include "workspace/WorkspaceController.h"
#include "workspace/WorkspaceMenus.h"

namespace mrf {
namespace {

// A failed read and an answer that is not an object both yield an empty object, so every caller
// falls back to its own defaults.
Json readSettings(LocalStore& store, const Json& request) {
  try {
    Json answer = store.get(request);
    return answer.is_object() ? answer : Json::object();
  } catch (const std::exception&) {
    return Json::object();  // a failed read counts as no stored values
  }
}

// A number only (never a Boolean), as stored values are read everywhere.
double doubleOr(const Json& object, const char* key, double fallback) {
  auto value = json::numberAt(object, key);
  // NaN and infinite stored numbers also take the fallback, just as a missing or non-numeric value
  // does.
  return value && std::isfinite(*value) ? *value : fallback;
}

// A missing value, or one that is not a Boolean, gives the fallback.
bool boolOr(const Json& object, const char* key, bool fallback) { return json::boolAt(object, key).value_or(fallback); }

// The area of `widget` in `target`'s coordinates.
std::optional<Gdk::Rectangle> areaIn(Gtk::Widget& widget, Gtk::Widget& target) {
  double x = 0, y = 0;
  // Gives nullopt when GTK cannot translate between the two widgets; otherwise the origin is
  // rounded to whole pixels, so 12.5 becomes 13.
  if (!widget.translate_coordinates(target, 0, 0, x, y)) return std::nullopt;
  return Gdk::Rectangle(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), widget.get_width(),
                        widget.get_height());
}

bool contains(Gtk::Widget& widget, Gtk::Widget& from, double x, double y) {
  double wx = 0, wy = 0;
  if (!from.translate_coordinates(widget, x, y, wx, wy)) return false;
  // The point is tested against the widget's own box with the right and bottom edges excluded: in
  // a widget 100 wide, x = 99.9 is inside and x = 100 is not.
  return wx >= 0 && wy >= 0 && wx < widget.get_width() && wy < widget.get_height();
}

// The popover's own colour follows its panel's appearance (the workspace style's "mrf-dark").
void matchPanelAppearance(Gtk::Popover& popover) {
  // A popover without a child takes its appearance from the popover itself.
  auto* panel = popover.get_child();
  const bool dark = QuietUI::effectiveAppearance(panel ? *panel : static_cast<Gtk::Widget&>(popover)) ==
                    QuietAppearance::dark;
  if (dark) {
    popover.add_css_class("mrf-dark");
  } else {
    popover.remove_css_class("mrf-dark");
  }
}

GdkSurface* surfaceOf(Gtk::Widget& widget) {
  // Returns nullptr for a widget that is not yet inside a native widget.
  GtkNative* native = gtk_widget_get_native(widget.gobj());
  return native ? gtk_native_get_surface(native) : nullptr;
}

}  // namespace

// --- Presenting a panel ---

void WorkspaceController::present(const std::shared_ptr<QuietPanelController>& panel, Gtk::Popover& popover,
                                  QuietButton& anchor) {
  // The menu host is created on first use, and the closed-signal connections are made only while
  // the host holds none, so each popover is connected once.
  if (!menus_) menus_ = std::make_shared<WorkspaceMenuHost>(root);
  if (menus_->connections.empty()) {
    for (Gtk::Popover* each : {&focusPopover, &readingPopover}) {
      menus_->popovers.push_back(each);
      menus_->connections.push_back(each->signal_closed().connect([alive = watch(), this] {
        if (alive.lock()) popoverDidClose();
      }));
    }
  }
  // 1.
  closePopovers(false);
  // 2.
  restoringPopoverFocus = true;
  // This flag and the anchor let popoverDidClose return focus to the button that opened the
  // popover.
  popoverAnchor = &anchor;
  // 3.
  double maximum = 370;
  if (auto* window = dynamic_cast<Gtk::Window*>(root.get_root()); window && window->get_child()) {
    // The cap is the window content height less 110, at most 480: a content height of 500 gives
    // 390, and with no window or content it stays at 370.
    maximum = std::min(window->get_child()->get_height() - 110.0, 480.0);
  }
  // The cap is never below 180, so a content height of 250, which gives 140, is raised to 180.
  panel->setMaximumHeight(std::max(maximum, 180.0));
  // 4.
  panel->setOnDismiss([alive = watch(), this] {
    // Dismissing from inside the panel closes the popovers and restores focus to the anchor.
    if (alive.lock()) closePopovers(true);
  });
  // Resizes apply only while the popover is shown; the callback holds plain pointers to the
  // popover and to the panel's view.
  panel->setOnResize([target = &popover, view = &panel->view()](QuietSize size) {
    if (target->get_visible()) view->set_size_request(static_cast<int>(size.width), static_cast<int>(size.height));
  });
  // 5. The previous panel leaves the popover before it goes.
  popover.unset_child();
  // The panel is stored in the host slot that matches its popover, so the host keeps a reference
  // to it while it is shown.
  auto& slot = &popover == &focusPopover ? menus_->focusPanel : menus_->readingPanel;
  slot = panel;
  popover.set_child(panel->view());
  QuietUI::propagateAppearance(panel->view());
  matchPanelAppearance(popover);
  // 6.
  double width = 252;
  // The default width is 252; reading panels get 272 and focus panels get 260.
  if (dynamic_cast<ReadingControlController*>(panel.get())) width = 272;
  if (dynamic_cast<FocusControlController*>(panel.get())) width = 260;
  panel->fit(width);
  // 7.
  const QuietSize size = panel->preferredContentSize();
  panel->view().set_size_request(static_cast<int>(size.width), static_cast<int>(size.height));
  // The popover is parented to root only once, and later presentations reuse that parent.
  if (!popover.get_parent()) popover.set_parent(root);
  popover.set_position(Gtk::PositionType::BOTTOM);
  // If the anchor cannot be placed in root's coordinates, no pointing area is set on this call.
  if (auto area = areaIn(anchor, root)) popover.set_pointing_to(*area);
  popover.popup();
  // 8.
  panel->focusFirst();
}

void WorkspaceController::popoverDidClose() {
  // 1.
  menuEscape.end(clock_->uptime());
  // 2. After the current event, and only if nothing changed meanwhile.
  if (!restoringPopoverFocus || !popoverAnchor) return;
  // The anchor is captured at close time; the posted check compares it with the current anchor, so
  // a popover opened from another button meanwhile cancels the restore.
  QuietButton* anchor = popoverAnchor;
  sigc::slot<void()> watched = sigc::track_obj([] {}, *anchor);  // empties when the anchor goes
  // The restore is posted to the main loop and checked again there: a destroyed anchor, a
  // different anchor, a visible popover or an inactive window each cancel it.
  postToMain([alive = watch(), this, anchor, watched]() {
    if (!alive.lock() || watched.empty()) return;
    if (!restoringPopoverFocus || popoverAnchor != anchor) return;
    if (focusPopover.get_visible() || readingPopover.get_visible()) return;
    auto* window = dynamic_cast<Gtk::Window*>(anchor->get_root());
    if (!window || !window->is_active()) return;
    anchor->grab_focus();
  });
}

void WorkspaceController::syncPopoverAppearance() {
  g_return_if_fail(isMainThread());
  // 1.
  for (Gtk::Popover* popover : {&focusPopover, &readingPopover}) {
    // Both popovers are restyled even while hidden, so the next popup already shows the current
    // appearance.
    if (auto* child = popover->get_child()) QuietUI::propagateAppearance(*child);
    matchPanelAppearance(*popover);
  }
  // 2.
  for (QuietSurfaceStack* bar : {&searchBar, &findBar, &errorBar, &footer}) bar->refreshSurface();
  // 3.
  for (auto& [id, button] : footerButtons) {
    // Null entries in footerButtons are skipped.
    if (button) button->queue_draw();
  }
  for (Gtk::Widget* button : {static_cast<Gtk::Widget*>(&topButton), static_cast<Gtk::Widget*>(&recommendButton),
                              static_cast<Gtk::Widget*>(&videoDownloadButton)}) {
    button->queue_draw();
  }
  // 4.
  downloadBanner.refreshSurface();
  searchPage.viewDidChangeEffectiveAppearance();
  QuietUI::propagateAppearance(root);
}

// --- Reading, appearance and focus popovers ---

void WorkspaceController::showReadingControls(QuietButton& anchor) {
  // 1.
  if (session.page != WorkspacePage::note) return;
  // 2.
  const Json stored =
      readSettings(*store, Json{{"hideComments", false}, {"enabled", true}, {"pausedUntil", 0}, {"applyOnNotes", true}});
  // 3.
  bool canSetComments = true;
  // Comments can be set only when "enabled" is not exactly false, "pausedUntil" is not ahead of
  // now in milliseconds, and "applyOnNotes" is not false.
  if (json::boolAt(stored, "enabled") == std::optional<bool>(false)) {
    canSetComments = false;
  } else if (doubleOr(stored, "pausedUntil", 0) > clock_->now() * 1000) {
    canSetComments = false;
  } else {
    canSetComments = boolOr(stored, "applyOnNotes", true);
  }
  // 4.
  const bool hideComments = boolOr(stored, "hideComments", false);
  // 5.
  auto alive = watch();
  // Each callback holds a weak watch, so it does nothing once the controller is gone.
  auto panel = QuietPanelController::make<ReadingControlController>(
      readingPreferences ? readingPreferences() : Json::object(), hideComments, canSetComments,
      [alive, this](const Json& patch) {
        if (!alive.lock()) return;
        // A missing updater throws instead of returning as if the change had been saved.
        if (!updateReadingPreferences) throw std::runtime_error("no reading preferences");
        updateReadingPreferences(patch);
        syncPopoverAppearance();
      },
      [alive, this](bool hide) {
        if (!alive.lock()) return;
        // The changes returned by the store are forwarded to the page as they are.
        Json changes = store->set(Json{{"hideComments", hide}});
        if (send) send(Json{{"changes", changes}});
      },
      [alive, this] {
        // Opening settings first closes the popover without restoring focus.
        if (!alive.lock()) return;
        closePopovers(false);
        if (settings) settings();
      });
  // 6.
  present(panel, readingPopover, anchor);
}

void WorkspaceController::showAppearanceControls() {
  // 1.
  auto panel = QuietPanelController::make<QuietPanelController>();
  panel->view();
  // 2.
  std::string current = "system";
  // The current choice stays "system" when no preferences are available or "readingTheme" is not
  // text.
  if (readingPreferences) {
    const Json preferences = readingPreferences();
    if (auto theme = json::stringAt(preferences, "readingTheme")) current = *theme;
  }
  // 3.
  panel->choices("外观", {{"跟随系统", "system"}, {"浅色", "light"}, {"深色", "dark"}}, current,
                 [alive = watch(), this](const std::string& value) {
                   if (!alive.lock()) return;
                   // A failed save shows a notice and skips the restyling, so the popover keeps
                   // its old appearance.
                   try {
                     if (!updateReadingPreferences) throw std::runtime_error("no reading preferences");
                     updateReadingPreferences(Json{{"readingTheme", value}});
                   } catch (const std::exception&) {
                     showNotice("外观未保存，请重试");
                     return;
                   }
                   syncPopoverAppearance();
                 });
  // 4.
  present(panel, readingPopover, moreButton);
}

void WorkspaceController::showFocusMenu() {
  g_return_if_fail(isMainThread());
  // 1. The button toggles.
  if (focusPopover.get_visible()) {
    // The button toggles the menu: a second press closes the open menu and restores focus instead
    // of rebuilding it.
    closePopovers(true);
    return;
  }
  // 2-3.
  double deadline = 0;
  // currentFocusMode fills deadline through its reference parameter; finishing is offered for an
  // active, unended session or whenever a note is shown, and in a small window the panel is
  // anchored to the More button.
  const FocusMode mode = currentFocusMode(deadline);
  // 4.
  const bool canFinish = (session.active && !session.ended) || session.page == WorkspacePage::note;
  // 5.
  auto panel = QuietPanelController::make<FocusControlController>(session.keyword, mode, canFinish, smallWindow, deadline);
  // 6.
  panel->setOnAction([alive = watch(), this](FocusAction action) {
    if (!alive.lock()) return;
    closePopovers(false);
    // perform can throw when the store refuses a patch, and that failure is shown as a page
    // failure.
    try {
      perform(action);
    } catch (const std::exception&) {
      showFailure(WorkspaceFailure::page, "本地偏好保存失败；请重试。");
    }
  });
  // 7.
  present(panel, focusPopover, smallWindow ? moreButton : focusButton);
}

// --- Focus commands ---

void WorkspaceController::finishSearch() {
  // On a note this runs only after the draft check passes; elsewhere it runs at once, and
  // openHome(false) may then choose the local home.
  leaveNoteIfSafe([alive = watch(), this] {
    if (!alive.lock()) return;
    session.finish();
    if (send) send(Json{{"sessionActive", false}});
    closeSearch();
    dismissFind(true);
    openHome(false);
  });
}

void WorkspaceController::perform(FocusAction action) {
  g_return_if_fail(isMainThread());
  // Menu actions are handled and return here; only pause, resume and disable reach the store patch
  // below.
  switch (action) {
    case FocusAction::focusMenu:
      showFocusMenu();
      return;
    case FocusAction::returnSearch:
      returnToSearch();
      return;
    case FocusAction::finish:
      finishSearch();
      return;
    case FocusAction::pause:
    case FocusAction::resume:
    case FocusAction::disable:
      break;
  }
  // The patch receives the time in milliseconds; a nullopt patch changes nothing and sends
  // nothing.
  if (auto patch = focusaction::patch(action, clock_->now() * 1000)) {
    // A store exception escapes to the caller, so the page is not told of any change and
    // preferencesChanged does not run.
    Json changes = store->set(*patch);  // a refused patch is thrown to the caller
    if (send) send(Json{{"changes", changes}});
    preferencesChanged();
  }
}

void WorkspaceController::menuAction(const std::string& name) {
  g_return_if_fail(isMainThread());
  const auto action = focusaction::fromRawValue(name);
  // Names that match no action are ignored.
  if (!action) return;
  try {
    perform(*action);
  } catch (const std::exception&) {
    showFailure(WorkspaceFailure::page, "本地偏好保存失败；请重试。");
  }
}

// --- The More menu ---

std::vector<WorkspaceMenuItem> WorkspaceController::moreMenuItems() {
  using Place = WorkspaceMenuItem::Place;
  std::vector<WorkspaceMenuItem> items;
  // noteReading means a note is shown with the search editor closed, and it selects the
  // note-specific top items.
  const bool editorClosed = !searchPage.get_visible();
  const bool noteShown = session.page == WorkspacePage::note;
  const bool noteReading = noteShown && editorClosed;
  // 3.
  std::optional<Url> note;
  // note is the shareable note URL derived from the current URL and the shared original; nullopt
  // disables both copy items.
  if (auto current = browser->url()) note = SiteNavigation::noteURL(*current, sharedOriginalURL);
  // 4.
  const Json stored = readSettings(*store, Json{{"enabled", true}, {"pausedUntil", 0}});
  // Focus counts as on unless "enabled" is exactly false or "pausedUntil" lies ahead, and the home
  // item's title follows that state.
  const bool focusOn = json::boolAt(stored, "enabled") != std::optional<bool>(false) &&
                       !(doubleOr(stored, "pausedUntil", 0) > clock_->now() * 1000);
  const std::string homeTitle = focusOn ? "搜索首页" : "推荐首页";
  // 5.
  auto top = [&](std::string title, std::string id, bool enabled = true) {
    items.push_back({.title = std::move(title), .identifier = std::move(id), .enabled = enabled});
  };
  if (noteReading) {
    top("关闭当前笔记", "closeNote");
    top(session.resultRequiresLogin ? "登录后查看结果" : "返回搜索结果", "return", session.canReturn());
    top("结束本次搜索", "finish");
    top("字号与外观…", "reading");
  } else {
    top(homeTitle, "home");
    if (session.active && !session.ended) top("结束本次搜索", "finish");
  }
  if (smallWindow) {
    // In a small window the status comes from the focus button's label with every copy of the
    // prefix removed, and an empty label falls back to the current mode's status title.
    std::string status = focusButton.accessibilityLabel();
    if (status.empty()) {
      double deadline = 0;
      status = std::string(focusmode::statusTitle(currentFocusMode(deadline)));
    } else {
      const std::string prefix = "专注控制：";
      for (auto at = status.find(prefix); at != std::string::npos; at = status.find(prefix)) status.erase(at, prefix.size());
    }
    top("专注控制 · " + status + "…", "focus");
  }
  top("粘贴并打开笔记", "pasteNote");
  top("查找笔记文字", "find", noteReading && !pageLoginVisible);
  top("外观…", "appearance");
  if (imageFilterAvailable && editorClosed) top("切换图文筛选", "imageNotes");
  auto sub = [&](const char* submenu, std::string title, std::string id, bool enabled = true) {
    items.push_back({.title = std::move(title), .identifier = std::move(id), .enabled = enabled, .place = Place::submenu,
                     .submenu = submenu});
  };
  sub("导航", "前进", "forward", editorClosed && browser->canGoForward());
  sub("导航", "回到顶部", "top");
  sub("导航", "刷新", "reload");
  sub("导航", "账号…", "accounts");
  sub("分享与打开", "复制当前笔记链接", "copyLink", note.has_value());
  // The app link is enabled only when a note URL exists and shareURL accepts it.
  sub("分享与打开", "复制Marrowfinch分享链接", "copyAppLink", note && SharedNoteLink::shareURL(*note));
  sub("分享与打开", "在浏览器打开", "external");
  // Downloading needs a note on screen and no download already running.
  sub("下载", "下载当前图片或视频", "downloadMedia", noteShown && !downloadBusy);
  sub("下载", "显示最近下载文件", "revealDownload", latestDownloadedFile.has_value());
  sub("下载", "打开下载文件夹", "downloadFolder");
  sub("窗口与阅读", smallWindow ? "返回标准窗口" : "小窗模式", "toggle");
  sub("窗口与阅读", "紧凑搜索", "compactSearch");
  sub("窗口与阅读", "舒适阅读", "comfortableReading");
  sub("窗口与阅读", "恢复默认尺寸", "defaultSize");
  items.push_back({.title = "窗口置顶", .identifier = "pin", .checked = pinned, .checkable = true,
                   .place = Place::submenu, .submenu = "窗口与阅读"});
  items.push_back({.title = "设置…", .identifier = "settings", .place = Place::bottom});
  return items;
}

void WorkspaceController::showMoreMenu() {
  g_return_if_fail(isMainThread());
  // 1.
  closePopovers(false);
  // 2-5.
  if (!menus_) menus_ = std::make_shared<WorkspaceMenuHost>(root);
  // The items are rebuilt on every open, so their enabled and checked states reflect the moment
  // the menu opens.
  menus_->more.setItems("更多操作", moreMenuItems(), [alive = watch(), this](const std::string& id) {
    if (alive.lock()) moreMenuAction(id);
  });
  // 6. GTK menus do not block: tracking ends on the menu's closed signal.
  menus_->more.onClosed = [alive = watch(), this] {
    // The controller may be gone when the menu closes, so the weak watch is checked first.
    if (!alive.lock()) return;
    // 7.
    if (activeMoreMenu == &menus_->more.popover()) activeMoreMenu = nullptr;
    // activeMoreMenu is cleared only if it still points at this menu's popover.
    menuEscape.end(clock_->uptime());
  };
  // activeMoreMenu and menuEscape.begin mark the menu as open until onClosed clears them.
  activeMoreMenu = &menus_->more.popover();
  menuEscape.begin();
  auto area = areaIn(moreButton, root);
  // Without an anchor area, a 1×1 rectangle at root's origin is used instead.
  menus_->more.popup(area ? *area : Gdk::Rectangle(0, 0, 1, 1));
}

void WorkspaceController::moreMenuAction(const std::string& id) {
  g_return_if_fail(isMainThread());
  if (id == "forward") {
    forward();
  } else if (id == "reload") {
    cancelSharedOpen();
    browser->reload();
  } else if (id == "top") {
    scrollToTop();
  } else if (id == "home") {
    goHome();
  } else if (id == "find") {
    showFind();
  } else if (id == "reading") {
    showReadingControls(moreButton);
  } else if (id == "focus") {
    showFocusMenu();
  } else if (id == "closeNote") {
    // closeNote goes through back(), which would first close the search editor if it were open.
    back();
  } else if (id == "finish") {
    finishSearch();
  } else if (id == "appearance") {
    showAppearanceControls();
  } else if (id == "imageNotes") {
    browser->evaluate("window.__mrfMacBrowsing?.toggleImageFilter();", nullptr);
  } else if (id == "settings") {
    closePopovers(false);
    if (settings) settings();
  } else if (id == "external") {
    openInBrowser();
  } else if (id == "accounts") {
    if (windowAction) windowAction("accounts");
  } else if (id == "return") {
    returnToSearch();
  } else if (id == "copyLink") {
    copyNoteLink();
  } else if (id == "pasteNote") {
    pasteAndOpenNote();
  } else if (id == "copyAppLink") {
    copyAppNoteLink();
  } else if (id == "downloadMedia") {
    if (mediaAction) mediaAction("download");
  } else if (id == "downloadFolder") {
    if (mediaAction) mediaAction("folder");
  } else if (id == "revealDownload") {
    revealDownload();
  } else if (id == "toggle" || id == "pin" || id == "compactSearch" || id == "comfortableReading" ||
             id == "defaultSize") {
    // The window action receives the id unchanged, and any id not listed above does nothing.
    if (windowAction) windowAction(id);
  }
}

// --- Keyboard and clicks ---

bool WorkspaceController::dismissNativePanel() {
  g_return_val_if_fail(isMainThread(), false);
  // Escape closes one thing per press, in this order: the popovers, the search bar, then the find
  // bar; false lets the key go elsewhere.
  if (focusPopover.get_visible() || readingPopover.get_visible()) {
    closePopovers(true);
    return true;
  }
  if (searchBar.get_visible()) {
    closeSearch();
    return true;
  }
  if (findBar.get_visible()) {
    dismissFind(true);
    return true;
  }
  return false;
}

bool WorkspaceController::focusInTextField() const {
  auto* window = dynamic_cast<const Gtk::Window*>(root.get_root());
  const Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (!focus) return false;
  // Focus on the field itself, or on any widget inside it, counts as being in it.
  auto within = [focus](const Gtk::Widget& field) {
    return focus == &field || focus->is_ancestor(const_cast<Gtk::Widget&>(field));
  };
  return within(searchField) || within(findField);
}

bool WorkspaceController::consumeMenuEscape(guint keyval, bool pressed) {
  g_return_val_if_fail(isMainThread(), false);
  // 1.
  if (keyval != GDK_KEY_Escape) return false;
  // 2. A field's Escape comes here only once its input method declined it,
  // so nothing is composing.
  if (pressed && (focusPopover.get_visible() || readingPopover.get_visible())) {
    // A popover is closed on the press, and that press is consumed.
    closePopovers(true);
    return true;
  }
  // 3.
  if (activeMoreMenu) {
    // While the More menu is open, both the press and the release are consumed, and only the press
    // closes the menu; once no menu is open, an unclaimed press passes on and a release is left to
    // menuEscape.consumeRelease, timed against the uptime at which the menu closed.
    if (pressed) activeMoreMenu->popdown();
    return true;
  }
  // 4.
  if (pressed) return false;
  // 5.
  return menuEscape.consumeRelease(clock_->uptime());
}

bool WorkspaceController::popoverMouseEvent(MouseEvent event, double x, double y) {
  GdkSurface* surface = nullptr;
  // The surface is that of the event the monitor is handling; with no monitor or no current event
  // it stays null.
  if (popoverMouseMonitor) {
    if (auto current = popoverMouseMonitor->get_current_event()) surface = gdk_event_get_surface(const_cast<GdkEvent*>(current->gobj()));
  }
  return popoverClick(event, x, y, surface);
}

bool WorkspaceController::popoverClick(MouseEvent event, double x, double y, GdkSurface* surface) {
  // Every monitored event is counted, including those that are passed through.
  ++monitoredMouseEvents_;
  // 2.
  if (event == MouseEvent::leftUp) {
    // A left release is swallowed only once, right after a left press that this function consumed;
    // every other release passes through.
    if (!suppressMouseUp) return false;
    suppressMouseUp = false;
    return true;
  }
  // 3.
  Gtk::Popover* shown = focusPopover.get_visible() ? &focusPopover : readingPopover.get_visible() ? &readingPopover : nullptr;
  // The focus popover takes precedence when both are visible, and with neither shown every click
  // passes through.
  if (!shown) return false;
  // 3.1 In the popover itself.
  if (surface == surfaceOf(*shown)) return false;
  // 3.2 Another window.
  if (surface != surfaceOf(root)) {
    // A click on another surface closes the popovers without restoring focus and still delivers
    // the click.
    closePopovers(false);
    return false;
  }
  // 3.3 On the anchor: closes without reopening.
  if (popoverAnchor && surfaceOf(*popoverAnchor) == surface && contains(*popoverAnchor, root, x, y)) {
    // A click on the anchor closes the popover and swallows the click, and a left press also
    // swallows its release, so the button does not open the popover again.
    closePopovers(true);
    suppressMouseUp = event == MouseEvent::leftDown;
    return true;
  }
  // 3.4 In the header: the control clicked works at once.
  if (contains(header, root, x, y)) {
    // A header click closes the popovers without restoring focus and is delivered, so the clicked
    // control acts at once.
    closePopovers(false);
    return false;
  }
  // 3.5 In the page: closes, the click is not delivered.
  closePopovers(true);
  // A click in the page closes the popovers, restores focus and is swallowed, along with the
  // release of a left press.
  suppressMouseUp = event == MouseEvent::leftDown;
  return true;
}

}  // namespace mrf
