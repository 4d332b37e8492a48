// Popovers and the More menu: the items and their states, dispatch that does
// not depend on the menu being open, Escape routing, the outside-click rules,
// focus commands; and a focused button dropped with its header.
#include "tests/workspace/WorkspaceHarness.h"
#include "workspace/PopoverPanelViews.h"

namespace mrf {
namespace {

using test::WorkspaceHarness;

class PopoverTest : public WorkspaceHarness {
 protected:
  // Collects the More menu titles in order, so one comparison checks both which items appear and
  // where they sit.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& item : controller->moreMenuItems()) out.push_back(item.title);
    return out;
  }
  // Looks up an item by identifier. An unknown identifier records a non-fatal failure and returns
  // a default item, so the caller's later expectation fails instead of the test stopping here.
  WorkspaceMenuItem item(const std::string& id) {
    for (const auto& each : controller->moreMenuItems()) {
      if (each.identifier == id) return each;
    }
    ADD_FAILURE() << "no item " << id;
    return {};
  }
  // The GDK surface of the widget's native. `popoverClick` compares this surface to tell the main
  // window, the popover and anything else apart.
  GdkSurface* surface(Gtk::Widget& widget) { return gtk_native_get_surface(gtk_widget_get_native(widget.gobj())); }
  // A point inside `widget`, in root coordinates.
  std::pair<double, double> inside(Gtk::Widget& widget) {
    double x = 0, y = 0;
    // `translate_coordinates` returns false when the widget shares no ancestor with the root, so
    // this check also catches a widget that is not in the window.
    EXPECT_TRUE(widget.translate_coordinates(controller->root, widget.get_width() / 2.0, widget.get_height() / 2.0, x, y));
    return {x, y};
  }
};

// The menu is a head that changes with the page, editor and focus state, followed by a fixed tail.
// `expect()` appends that tail, so each step only states the head.
TEST_F(PopoverTest, MoreMenuItemsFollowThePageTheEditorAndFocus) {
  auto& c = *controller;
  const std::vector<std::string> tail = {"前进", "回到顶部", "刷新", "账号…", "复制当前笔记链接", "复制Marrowfinch分享链接",
                                         "在浏览器打开", "下载当前图片或视频", "显示最近下载文件", "打开下载文件夹", "小窗模式",
                                         "紧凑搜索", "舒适阅读", "恢复默认尺寸", "窗口置顶", "设置…"};
  auto expect = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Before any note is shown, items that need a note or a finished download are present but
  // disabled.
  EXPECT_EQ(titles(), expect({"搜索首页", "粘贴并打开笔记", "查找笔记文字", "外观…"}));
  EXPECT_FALSE(item("find").enabled);
  EXPECT_FALSE(item("copyLink").enabled);
  EXPECT_FALSE(item("revealDownload").enabled);

  // On a note the head grows to seven items. The return item stays disabled because the session
  // holds no results URL yet.
  onNote();
  EXPECT_EQ(titles(), expect({"关闭当前笔记", "返回搜索结果", "结束本次搜索", "字号与外观…", "粘贴并打开笔记",
                              "查找笔记文字", "外观…"}));
  EXPECT_FALSE(item("return").enabled) << "no stored results";
  EXPECT_TRUE(item("find").enabled);
  EXPECT_TRUE(item("copyLink").enabled);
  EXPECT_TRUE(item("copyAppLink").enabled);
  EXPECT_TRUE(item("downloadMedia").enabled);

  // A running session whose results URL needs a login enables the return item and gives it the
  // login title in place of the normal one.
  c.session.active = true;
  c.session.resultURL = test::webUrl("/search_result?keyword=tea");
  c.session.resultRequiresLogin = true;
  EXPECT_EQ(item("return").title, "登录后查看结果");
  EXPECT_TRUE(item("return").enabled);

  // A visible login prompt disables find, and a busy download disables the download item, even on
  // a note.
  c.pageLoginVisible = true;
  c.downloadBusy = true;
  EXPECT_FALSE(item("find").enabled);
  EXPECT_FALSE(item("downloadMedia").enabled);

  // The editor open over a note: the home item leads, with finish for a running session.
  c.searchPage.set_visible(true);
  // The image filter item appears only while the editor is hidden. There it lands at index 7,
  // right after the seven-item note head and before the tail.
  c.imageFilterAvailable = true;
  EXPECT_EQ(titles(), expect({"搜索首页", "结束本次搜索", "粘贴并打开笔记", "查找笔记文字", "外观…"}));
  c.searchPage.set_visible(false);
  EXPECT_EQ(titles().at(7), "切换图文筛选");

  // Paused focus: the recommendations home; small window: the focus entry and the mode title.
  c.searchPage.set_visible(true);
  // `pausedUntil` is stored in milliseconds: (now + 600 s) × 1000, so focus stays paused for ten
  // minutes of the test clock.
  store->set(Json{{"pausedUntil", (clock.now() + 600) * 1000}});
  c.setSmallWindow(true, 420, true);
  EXPECT_EQ(titles().at(0), "推荐首页");
  // `rfind(prefix, 0) == 0` is a starts-with test. The small-window focus entry must use the
  // middle-dot form of the title and never the colon form.
  EXPECT_EQ(titles().at(2).rfind("专注控制 · ", 0), 0u);
  EXPECT_EQ(titles().at(2).find("专注控制："), std::string::npos);
  EXPECT_EQ(item("toggle").title, "返回标准窗口");
  // After `setSmallWindow` with its third argument true, the pin item reports checked.
  EXPECT_TRUE(item("pin").checked);
}

// Every activation below goes through the menu object after `popdown`, so dispatch must not depend
// on the popover being shown.
TEST_F(PopoverTest, EveryItemDispatchesAfterTheMenuClosed) {
  show();
  auto& c = *controller;
  onNote();
  c.showMoreMenu();
  ASSERT_TRUE(c.menus());
  auto& menu = c.menus()->more;
  EXPECT_TRUE(menu.shown());
  // `activeMoreMenu` points at the shown popover and is cleared on `popdown`.
  EXPECT_EQ(c.activeMoreMenu, &menu.popover());
  EXPECT_EQ(menu.title(), "更多操作");
  menu.popdown();
  EXPECT_EQ(c.activeMoreMenu, nullptr);

  // Each case gives the window actions, media actions and settings opens that exactly one
  // activation must record on the shell.
  struct Case {
    std::string id;
    std::vector<std::string> windowActions, mediaActions;
    int settings;
  };
  const std::vector<Case> cases = {
      {"toggle", {"toggle"}, {}, 0},         {"pin", {"pin"}, {}, 0},
      {"compactSearch", {"compactSearch"}, {}, 0}, {"comfortableReading", {"comfortableReading"}, {}, 0},
      {"defaultSize", {"defaultSize"}, {}, 0}, {"accounts", {"accounts"}, {}, 0},
      {"downloadMedia", {}, {"download"}, 0}, {"downloadFolder", {}, {"folder"}, 0},
      {"settings", {}, {}, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    // The shell's records are reset for each case, so each comparison sees only that activation's
    // effects.
    shell.windowActions.clear();
    shell.mediaActions.clear();
    shell.settingsOpened = 0;
    EXPECT_TRUE(menu.activate(k.id));
    EXPECT_EQ(shell.windowActions, k.windowActions);
    EXPECT_EQ(shell.mediaActions, k.mediaActions);
    EXPECT_EQ(shell.settingsOpened, k.settings);
  }
  // Disabled items do not run; unknown identifiers do nothing.
  EXPECT_FALSE(menu.activate("return"));
  // Runs the unknown-identifier path. Nothing is asserted beyond the call returning.
  c.moreMenuAction("nothing-like-this");

  const auto reloads = page->reloads;
  EXPECT_TRUE(menu.activate("reload"));
  EXPECT_EQ(page->reloads, reloads + 1);
  // Passes whether or not the filter is available. The direct `moreMenuAction` call that follows
  // still runs the toggle script, which the next line checks.
  EXPECT_TRUE(menu.activate("imageNotes") || !c.imageFilterAvailable);
  c.moreMenuAction("imageNotes");
  EXPECT_EQ(page->evaluations.back().body, "window.__mrfMacBrowsing?.toggleImageFilter();");
  EXPECT_TRUE(menu.activate("find"));
  EXPECT_TRUE(c.findBar.get_visible());
  EXPECT_TRUE(menu.activate("copyLink"));
  EXPECT_EQ(clipboardText(), test::noteUrl().toString());
  EXPECT_TRUE(menu.activate("external"));
  EXPECT_TRUE(menu.activate("reading"));
  EXPECT_TRUE(c.readingPopover.get_visible());
  // The reading popover opened from the menu is anchored on the More button, not on a header
  // button.
  EXPECT_EQ(c.popoverAnchor, &c.moreButton);
}

TEST_F(PopoverTest, EscapeClosesTheMenuAndSwallowsItsRelease) {
  show();
  auto& c = *controller;
  // The second argument is true for a press and false for a release. With nothing open, neither is
  // consumed.
  EXPECT_FALSE(c.consumeMenuEscape(GDK_KEY_Escape, true)) << "nothing open";
  EXPECT_FALSE(c.consumeMenuEscape(GDK_KEY_Escape, false));
  c.showMoreMenu();
  // Only Escape is consumed. Other keys pass even while the menu is shown.
  EXPECT_FALSE(c.consumeMenuEscape(GDK_KEY_a, true));
  EXPECT_TRUE(c.consumeMenuEscape(GDK_KEY_Escape, true));
  EXPECT_FALSE(c.menus()->more.shown());
  EXPECT_EQ(c.activeMoreMenu, nullptr);
  // The release that follows the closing press is swallowed exactly once, so it cannot reach
  // whatever gets focus next.
  EXPECT_TRUE(c.consumeMenuEscape(GDK_KEY_Escape, false)) << "the release of the closing press";
  EXPECT_FALSE(c.consumeMenuEscape(GDK_KEY_Escape, false)) << "only once";

  // A popover: closed on the press, focus back to its anchor on the next turn.
  c.showFocusMenu();
  ASSERT_TRUE(c.focusPopover.get_visible());
  EXPECT_EQ(c.popoverAnchor, &c.focusButton);
  EXPECT_TRUE(c.consumeMenuEscape(GDK_KEY_Escape, true));
  EXPECT_FALSE(c.focusPopover.get_visible());
  EXPECT_TRUE(c.restoringPopoverFocus);
  // The window's focus widget; whether the window itself holds the display's
  // focus depends on the other suites sharing the display.
  EXPECT_TRUE(test::runUntil([&] { return c.focusButton.is_focus(); }, std::chrono::milliseconds(3000)));
  // One second later the release falls outside the swallowing window and passes.
  clock.advance(1);
  EXPECT_FALSE(c.consumeMenuEscape(GDK_KEY_Escape, false)) << "past the 0.35 s window";
}

TEST_F(PopoverTest, FocusPopoverTogglesAndPointsAtTheRightButtonWithTheRightHeight) {
  show();
  auto& c = *controller;
  c.showFocusMenu();
  ASSERT_TRUE(c.focusPopover.get_visible());
  // The focus panel must be a `FocusControlController` for `maximumHeight` to be checked.
  auto* panel = dynamic_cast<FocusControlController*>(c.menus()->focusPanel.get());
  ASSERT_NE(panel, nullptr);
  // 700 high window: 700 - 110 = 590, capped at 480.
  EXPECT_EQ(panel->maximumHeight(), 480);
  // A second `showFocusMenu` while open closes the popover.
  c.showFocusMenu();
  EXPECT_FALSE(c.focusPopover.get_visible()) << "the button toggles";

  // The height is the child height minus 110, floored at 180. For example, a 260-high child gives
  // 260 − 110 = 150, which the floor lifts to 180.
  window.set_default_size(1000, 260);
  kittest::settle(200);
  c.showFocusMenu();
  EXPECT_EQ(c.menus()->focusPanel->maximumHeight(), std::max(window.get_child()->get_height() - 110.0, 180.0));
  c.closePopovers(false);

  c.setSmallWindow(true, 420, false);
  kittest::settle();
  c.showFocusMenu();
  // In the small window the focus popover is anchored on the More button, which then also holds
  // the focus entry (see the menu test above).
  EXPECT_EQ(c.popoverAnchor, &c.moreButton);
  c.closePopovers(false);
}

TEST_F(PopoverTest, OutsideClicksCloseAndSwallowAsTheirPlaceSays) {
  show();
  auto& c = *controller;
  using E = WorkspaceController::MouseEvent;
  GdkSurface* main = surface(c.root);

  // On the page: closed with focus restored; the press and its release are swallowed.
  c.showFocusMenu();
  auto [px, py] = inside(page->widget());
  // A press on the page returns true, meaning swallowed. It closes the popover and asks for focus
  // to be restored.
  EXPECT_TRUE(c.popoverClick(E::leftDown, px, py, main));
  EXPECT_FALSE(c.focusPopover.get_visible());
  EXPECT_TRUE(c.restoringPopoverFocus);
  EXPECT_TRUE(c.popoverClick(E::leftUp, px, py, main));
  // Only the release paired with the swallowed press is eaten. A second release passes.
  EXPECT_FALSE(c.popoverClick(E::leftUp, px, py, main)) << "only the one release";

  // On the anchor: closed, not reopened.
  c.showFocusMenu();
  auto [ax, ay] = inside(c.focusButton);
  // A press on the anchor is swallowed along with its release, so the button's own click cannot
  // reopen the popover it just closed.
  EXPECT_TRUE(c.popoverClick(E::leftDown, ax, ay, main));
  EXPECT_FALSE(c.focusPopover.get_visible());
  EXPECT_TRUE(c.popoverClick(E::leftUp, ax, ay, main));

  // In the header: closed without focus restoration, the click goes on.
  c.showFocusMenu();
  auto [hx, hy] = inside(c.contextTrail);
  // A header click, here a right press, closes the popover but returns false so the header still
  // gets it. No focus restoration follows.
  EXPECT_FALSE(c.popoverClick(E::rightDown, hx, hy, main));
  EXPECT_FALSE(c.focusPopover.get_visible());
  EXPECT_FALSE(c.restoringPopoverFocus);

  // In the popover itself: passed; in another window: closed and passed.
  c.showFocusMenu();
  // A click on the popover's own surface passes through and leaves the popover open.
  EXPECT_FALSE(c.popoverClick(E::leftDown, 1, 1, surface(c.focusPopover)));
  EXPECT_TRUE(c.focusPopover.get_visible());
  // With a null surface the click matches no known surface: the popover closes and the click
  // passes.
  EXPECT_FALSE(c.popoverClick(E::leftDown, 1, 1, nullptr));
  EXPECT_FALSE(c.focusPopover.get_visible());

  // Nothing shown: every click passes.
  EXPECT_FALSE(c.popoverClick(E::leftDown, px, py, main));
}

TEST_F(PopoverTest, FocusCommandsStoreTheirPatchAndFinishLeavesForHome) {
  auto& c = *controller;
  // Pausing sends a payload with a changes key and stores a `pausedUntil` in milliseconds past the
  // present.
  c.perform(FocusAction::pause);
  ASSERT_FALSE(shell.sent.empty());
  EXPECT_TRUE(shell.sent.back().contains("changes"));
  // `value_or(0)` makes a missing value fail the comparison instead of throwing.
  EXPECT_GT(json::numberAt(store->get(Json{{"pausedUntil", 0}}), "pausedUntil").value_or(0), clock.now() * 1000);
  c.menuAction("resume");
  EXPECT_EQ(json::numberAt(store->get(Json{{"pausedUntil", 0}}), "pausedUntil"), 0);
  // An unknown action runs without effect. Nothing is asserted.
  c.menuAction("no-such-action");

  c.session.active = true;
  c.session.keyword = "tea";
  c.perform(FocusAction::finish);
  EXPECT_TRUE(c.session.ended);
  bool sentInactive = false;
  // Scans every sent payload with `|=`, because other payloads may follow the inactive-session
  // one.
  for (const auto& payload : shell.sent) sentInactive |= payload == Json{{"sessionActive", false}};
  EXPECT_TRUE(sentInactive);
}

TEST_F(PopoverTest, ReadingAndAppearancePanels) {
  show();
  auto& c = *controller;
  // Reading controls open only on a note. Elsewhere the action does nothing.
  c.moreMenuAction("reading");
  EXPECT_FALSE(c.readingPopover.get_visible()) << "not a note";

  onNote();
  c.moreMenuAction("reading");
  ASSERT_TRUE(c.readingPopover.get_visible());
  EXPECT_NE(dynamic_cast<ReadingControlController*>(c.menus()->readingPanel.get()), nullptr);

  // "page" is not among the three offered themes, so no choice row is selected.
  readingPreferences["readingTheme"] = "page";
  c.moreMenuAction("appearance");
  auto& panel = *c.menus()->readingPanel;
  const auto rows = panel.rows();
  int choices = 0, selected = 0;
  for (auto* row : rows) {
    // Only rows whose identifier starts with the appearance group's choice prefix are counted. All
    // other rows are skipped.
    if (row->identifier().rfind(QuietPanelModel::choicePrefix("外观"), 0) != 0) continue;
    ++choices;
    selected += row->isOn() ? 1 : 0;
  }
  EXPECT_EQ(choices, 3);
  EXPECT_EQ(selected, 0) << "a stored theme the panel does not offer";

  // While preferences are refused, a choice click produces no patch and shows the error bar with
  // the appearance guidance.
  refusePreferences = true;
  auto* dark = panel.rowWithIdentifier(QuietPanelModel::choiceIdentifier("外观", "dark"));
  ASSERT_NE(dark, nullptr);
  dark->performClick();
  EXPECT_TRUE(shell.preferencePatches.empty());
  EXPECT_TRUE(c.errorBar.get_visible());
  EXPECT_EQ(c.errorGuidance.get_text().raw(), "外观未保存，请重试");

  refusePreferences = false;
  // The panel is opened again and fetched fresh from `menus()` before the successful click.
  c.moreMenuAction("appearance");
  c.menus()->readingPanel->rowWithIdentifier(QuietPanelModel::choiceIdentifier("外观", "light"))->performClick();
  // Exactly one patch is recorded, carrying only the chosen theme.
  EXPECT_EQ(shell.preferencePatches, (std::vector<Json>{Json{{"readingTheme", "light"}}}));
}

// A focused button dropped with the header: its handlers end with it.
TEST_F(PopoverTest, ReturnOnTheFocusedWindowModeButtonReinstallsTheHeaderCleanly) {
  // The toggle action flips the small window. Pressing Return on the mode button therefore
  // rebuilds the header while that button's own handler is still running.
  onWindowAction = [this](const std::string& command) {
    if (command == "toggle") controller->setSmallWindow(!controller->smallWindow, 420, false);
  };
  show();
  QuietButton* mode = nullptr;
  // Scans the header's trailing children for the button with the mode title. If several match, the
  // last one wins.
  for (auto* child = controller->headerTrailing.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* button = dynamic_cast<QuietButton*>(child); button && button->title() == "小窗模式") mode = button;
  }
  ASSERT_NE(mode, nullptr);
  ASSERT_TRUE(mode->grab_focus());
  // The key controller of the button runs in the bubble phase: send it there.
  GListModel* controllers = gtk_widget_observe_controllers(mode->gobj());
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* each = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_EVENT_CONTROLLER_KEY(each)) {
      gboolean handled = FALSE;
      // The extra reference keeps the GtkWidget alive after the header drops it, so its parent can
      // still be read below.
      g_object_ref(mode->gobj());
      GtkWidget* held = mode->gobj();
      // Emitting key-pressed on the controller runs the button's key handler directly, as the
      // bubble phase would.
      g_signal_emit_by_name(each, "key-pressed", GDK_KEY_Return, 36u, GdkModifierType(0), &handled);
      EXPECT_TRUE(handled);
      g_object_unref(each);
      // The window mode changed and the old button is gone from the header.
      EXPECT_TRUE(controller->smallWindow);
      // No parent means the rebuilt header no longer holds the old button.
      EXPECT_EQ(gtk_widget_get_parent(held), nullptr);
      g_object_unref(held);
      break;
    }
    g_object_unref(each);
  }
  g_object_unref(controllers);
  kittest::settle();
  // Focus moves on, the window closes: nothing of the old button may run.
  controller->moreButton.grab_focus();
  kittest::settle();
  window.unset_focus();
  kittest::settle();
}

TEST(QuietButtonLifetime, AFocusedButtonDestroyedBeforeFocusMovesOn) {
  kittest::prepareKit();
  // Problems logged during the test are counted against this baseline, so any warning from the
  // rounds fails the last check.
  const int before = kittest::loggedProblems();
  Gtk::Window window;
  Gtk::Box box(Gtk::Orientation::HORIZONTAL);
  window.set_child(box);
  auto other = std::make_unique<QuietButton>();
  other->setTitle("其他");
  box.append(*other);
  kittest::showAndSettle(window);
  // Three rounds, each with a new button added, focused and destroyed while it holds focus.
  for (int round = 0; round < 3; ++round) {
    auto button = std::make_unique<QuietButton>();
    button->setTitle("将被移除");
    box.append(*button);
    kittest::settle();
    ASSERT_TRUE(button->grab_focus());
    // The window keeps its focus widget alive past the C++ object.
    GtkWidget* held = GTK_WIDGET(g_object_ref(button->gobj()));
    button.reset();
    GListModel* left = gtk_widget_observe_controllers(held);
    // Destroying the C++ object removes its controllers from the still-living GtkWidget, so no
    // handler can reach freed C++ state.
    EXPECT_EQ(g_list_model_get_n_items(left), 0u) << "no handler outlives the button";
    g_object_unref(left);
    // Focus leaves the held widget after its C++ object is gone. This must log nothing.
    other->grab_focus();
    kittest::settle();
    g_object_unref(held);
  }
  window.hide();
  kittest::settle();
  EXPECT_EQ(kittest::loggedProblems(), before);
}

}  // namespace
}  // namespace mrf
