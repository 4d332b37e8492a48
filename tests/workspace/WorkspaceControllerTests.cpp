// The workspace controller around a recording web-view port, on virtual time,
// with the real settings store and the real view tree under Xvfb.
#include "workspace/WorkspaceController.h"

#include <gtest/gtest.h>
#include <gtkmm/init.h>

#include <thread>

#include "mrf/BuildConfig.h"
#include "store/LocalStore.h"
#include "tests/kit/KitTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"
#include "tests/workspace/WorkspaceFakes.h"
#include "web/BrowsingNavigation.h"

namespace mrf {
namespace {

// gtkmm's wrappers and the kit's icons; every GTK warning fails the test.
class GtkmmEnvironment : public ::testing::Environment {
 public:
  // Runs once before any test in the binary. The gtkmm wrappers must be initialised before any
  // Gtk::Window or widget in a fixture is built.
  void SetUp() override {
    Gtk::init_gtkmm_internals();
    kittest::prepareKit();
  }
};
// Registered during static initialisation so it runs before the first test. gtest owns and deletes
// the environment; the pointer is kept only so that the call has somewhere to go.
[[maybe_unused]] const auto* const gtkmmEnvironment = ::testing::AddGlobalTestEnvironment(new GtkmmEnvironment);

// Each call reads and parses the metadata file again, so every LocalStore starts from its own
// copy.
Json metadata() { return json::parse(test::readFile(test::resourcePath("Web/app-metadata.json"))); }

// Follows the first-child and next-sibling chain, so the vector keeps GTK's child order. The tests
// compare that order, not only membership. A widget with no children gives an empty vector.
std::vector<Gtk::Widget*> children(Gtk::Widget& parent) {
  std::vector<Gtk::Widget*> out;
  for (auto* child = parent.get_first_child(); child; child = child->get_next_sibling()) out.push_back(child);
  return out;
}

// Prefixes the scheme and build::webHost, so callers pass a path that starts with "/". The parse
// result is unwrapped, so a test assumes every URL it builds is valid.
Url webUrl(const std::string& path) {
  std::string text = "https://";
  text.append(build::webHost).append(path);
  return Url::parse(text).value();
}

// Each test gets a fresh temporary folder, settings store, fake page and controller. The clock,
// the shell recorder and the opened list are declared before the controller, so they outlive it.
// This matters because the controller holds a pointer to the clock and its callbacks hold pointers
// to the shell and the fixture.
class WorkspaceControllerTest : public ::testing::Test {
 protected:
  // The store must exist before makeController, because the controller takes it at construction.
  void SetUp() override {
    store = std::make_shared<LocalStore>(dir / "settings.json", metadata());
    page = std::make_shared<test::FakeWebViewPort>();
    makeController();
  }

  // Passing std::nullopt leaves resourceFolder as an empty path. The default points at the test
  // resource tree, which has no logo file, as the first test checks.
  void makeController(std::optional<std::filesystem::path> resources = test::resourcePath(".")) {
    WorkspaceEnvironment environment;
    environment.clock = &clock;
    environment.resourceFolder = resources ? *resources : std::filesystem::path();
    // Records external opens instead of launching anything. Tests read `opened` to see fallbacks
    // that leave the web view alone.
    environment.openExternal = [this](const Url& url) { opened.push_back(url); };
    // The lambdas capture this raw pointer to the shell field. It stays valid because the fixture
    // outlives the controller.
    auto* recorder = &shell;
    controller = std::make_unique<WorkspaceController>(
        page, store, [recorder](const Json& payload) { recorder->sent.push_back(payload); },
        [recorder] { ++recorder->settingsOpened; },
        [recorder](const std::string& command) { recorder->windowActions.push_back(command); },
        [] { return Json::object(); },
        [recorder](const Json& patch) { recorder->preferencePatches.push_back(patch); },
        [recorder](bool dark) { recorder->themes.push_back(dark); }, environment);
    // Putting the root in a real window lets the layout, measure and bounds checks run against a
    // live widget tree.
    window.set_child(controller->root);
    window.set_default_size(1000, 700);
  }

  // shutdown runs first so timers and monitors stop. The root is then detached from the window
  // before the controller that owns it is destroyed.
  void TearDown() override {
    controller->shutdown();
    window.unset_child();
    controller.reset();
  }

  // The controller reads focus state from the store only when refreshed, so the write and the
  // refresh go together. pausedUntil is in milliseconds of the virtual clock; 0 means no pause.
  void setFocus(bool enabled, double pausedUntil = 0) {
    store->set(Json{{"enabled", enabled}, {"pausedUntil", pausedUntil}});
    controller->refresh();
  }

  // `at` throws for an unknown key, so asking for a button the current mode did not install fails
  // the test.
  QuietButton& button(const std::string& name) { return *controller->buttons.at(name); }
  QuietButton& footerButton(const std::string& id) { return *controller->footerButtons.at(id); }

  test::TempDir dir;
  test::VirtualClock clock;
  test::RecordingShell shell;
  std::vector<Url> opened;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<test::FakeWebViewPort> page;
  Gtk::Window window;
  std::unique_ptr<WorkspaceController> controller;
};

// Checks the state straight after construction, before any setSmallWindow call has picked a mode.
TEST_F(WorkspaceControllerTest, NewControllerAnswersDefaultsAndBuildsTheViewTree) {
  auto& c = *controller;
  EXPECT_FALSE(c.sessionActive());
  EXPECT_TRUE(c.sidebarCollapsed());
  EXPECT_FALSE(c.canFindInNote());
  EXPECT_EQ(c.diagnosticFailure(), "none");
  EXPECT_EQ(c.returnToSearchLabel(), "返回搜索结果");
  EXPECT_EQ(c.home, webUrl("/explore"));
  EXPECT_EQ(c.footerRequest.size(), 36u);

  EXPECT_EQ(c.root.get_child(), &c.stack);
  // The header, bars, browser host and footer are stacked in this exact order inside the root's
  // child.
  EXPECT_EQ(children(c.stack), (std::vector<Gtk::Widget*>{&c.header, &c.errorBar, &c.findBar, &c.browserHost, &c.footer}));
  EXPECT_FALSE(c.errorBar.get_visible());
  EXPECT_FALSE(c.findBar.get_visible());
  EXPECT_FALSE(c.searchBar.get_visible());
  EXPECT_FALSE(c.searchPage.get_visible());
  // The banner is a child of the root, not of the stack, so it sits above the stacked content
  // rather than taking a row.
  EXPECT_EQ(c.downloadBanner.get_parent(), &c.root);
  EXPECT_FALSE(c.downloadBanner.get_visible());
  EXPECT_EQ(c.downloadBanner.get_name(), "media-download-status");

  // Back to front: the page, the search page, (the floating footer while focus
  // is on), the dock, the video button.
  auto host = children(c.browserHost);
  // The size is asserted before indexing so that a missing child stops the test instead of reading
  // out of range.
  ASSERT_EQ(host.size(), 5u);
  EXPECT_EQ(host[0], &page->view);
  EXPECT_EQ(host[1], &c.searchPage);
  EXPECT_EQ(host[2], &c.footerItems);
  EXPECT_EQ(host[3], &c.contextDock);
  EXPECT_EQ(host[4], &c.videoDownloadButton);
  EXPECT_EQ(c.contextDock.get_name(), "context-navigation-dock");
  EXPECT_EQ(children(c.contextDock), (std::vector<Gtk::Widget*>{&c.topButton, &c.recommendButton}));
  EXPECT_EQ(c.topButton.identifier(), "scroll-to-top");
  EXPECT_EQ(c.recommendButton.identifier(), "refresh-current-page");
  EXPECT_EQ(c.videoDownloadButton.identifier(), "download-current-video");

  std::vector<std::string> ids;
  // The cast assumes every child of footerItems is a QuietButton, which the expected id list below
  // confirms.
  for (auto* child : children(c.footerItems)) ids.push_back(static_cast<QuietButton*>(child)->identifier());
  EXPECT_EQ(ids, (std::vector<std::string>{"footer-home", "footer-ai", "footer-red", "footer-publish",
                                           "footer-notifications", "footer-messages", "footer-account"}));
  EXPECT_EQ(footerButton("messages").title(), "消息");
  EXPECT_TRUE(c.searchLogo().get_paintable() == nullptr);  // the tree has no logo file
}

// The page reports no back and a forward entry. Opening search then overrides both answers: back
// turns on, forward turns off.
TEST_F(WorkspaceControllerTest, EditorOpenOverridesHistory) {
  page->back = false;
  page->forwardAvailable = true;
  controller->setSmallWindow(false, 1000, false);
  EXPECT_FALSE(controller->canGoBack());
  EXPECT_TRUE(controller->canGoForward());
  EXPECT_FALSE(button("back").isEnabled());

  controller->focusSearch();
  EXPECT_TRUE(controller->canGoBack());
  EXPECT_FALSE(controller->canGoForward());
  EXPECT_TRUE(button("back").isEnabled());
  EXPECT_FALSE(button("forward").isEnabled());
  EXPECT_EQ(button("back").accessibilityLabel(), "关闭搜索，返回原页面");
  EXPECT_EQ(controller->contextButton.title(), "搜索");
  EXPECT_FALSE(controller->contextButton.showsSearchBackground());

  // Back only hides the search page and never calls the page's own back, so backs stays 0.
  button("back").performClick();  // back closes the editor
  EXPECT_FALSE(controller->searchPage.get_visible());
  EXPECT_EQ(page->backs, 0);
}

// In standard mode the header has an 88 leading inset and a 16 centre gap. Small mode gives 78 and
// 8, and it swaps the leading group and the trailing buttons.
TEST_F(WorkspaceControllerTest, HeaderFollowsTheWindowMode) {
  auto& c = *controller;
  c.setSmallWindow(false, 1000, false);
  EXPECT_EQ(c.header.leadingInset(), 88);
  EXPECT_EQ(c.header.centreGap(), 16);
  EXPECT_EQ(c.header.centre(), &c.contextTrail);
  EXPECT_EQ(children(c.headerLeading).size(), 1u);  // the navigation group
  EXPECT_EQ(children(*children(c.headerLeading)[0]).size(), 3u);
  auto trailing = children(c.headerTrailing);
  ASSERT_EQ(trailing.size(), 4u);
  EXPECT_EQ(trailing[0], &c.focusButton);
  EXPECT_EQ(trailing[3], &c.moreButton);
  EXPECT_EQ(static_cast<QuietButton*>(trailing[1])->accessibilityLabel(), "小窗模式");
  auto* standardPin = c.buttons.at("pin").get();
  EXPECT_EQ(standardPin->identifier(), "workspace-window-pin");

  c.setSmallWindow(true, 400, true);
  EXPECT_EQ(c.header.leadingInset(), 78);
  EXPECT_EQ(c.headerLeadingInset->constant(), 78);
  EXPECT_EQ(c.header.centreGap(), 8);
  ASSERT_EQ(children(c.headerLeading).size(), 1u);
  EXPECT_EQ(children(c.headerLeading)[0], c.buttons.at("miniBack").get());
  trailing = children(c.headerTrailing);
  ASSERT_EQ(trailing.size(), 3u);
  EXPECT_EQ(static_cast<QuietButton*>(trailing[0])->accessibilityLabel(), "返回标准窗口");
  // Switching mode rebuilds the pin button, so the stored pointer no longer matches.
  EXPECT_NE(c.buttons.at("pin").get(), standardPin);
  EXPECT_TRUE(c.buttons.at("pin")->isOn());
  EXPECT_EQ(c.buttons.at("pin")->get_tooltip_text(), "已置顶 · 点击取消");
  EXPECT_EQ(c.focusButton.title(), "");

  // Same mode again: nothing reinstalled, but the width, the command and the refresh still run.
  auto* smallPin = c.buttons.at("pin").get();
  shell.sent.clear();
  // Maps window width to the centre width observed. 400 and 100 both give 160, so narrow windows
  // hit a floor of 160; 600 gives 300 and 500 gives 246.
  struct Width {
    double window;
    double centre;
  } widths[] = {{400, 160}, {600, 300}, {500, 246}, {100, 160}};
  for (const auto& w : widths) {
    c.setSmallWindow(true, w.window, false);
    EXPECT_EQ(c.contextWidth->constant(), w.centre) << w.window;
    EXPECT_EQ(c.header.centreMaxWidth(), w.centre);
  }
  // Repeating the same mode keeps the same pin button instance. Its on state still follows the
  // refresh, which passed false.
  EXPECT_EQ(c.buttons.at("pin").get(), smallPin);
  EXPECT_FALSE(smallPin->isOn());  // refreshed
  // Each of the four calls sends its own windowMode command, even though the mode never changed.
  EXPECT_EQ(shell.commandNames(), std::vector<std::string>(4, "windowMode"));
  EXPECT_EQ(shell.sent.back()["command"]["small"], true);

  // At the same width of 500, standard mode gives 300 where small mode gave 246, so the two modes
  // use different width rules.
  c.setSmallWindow(false, 500, false);
  EXPECT_EQ(c.contextWidth->constant(), 300);
  EXPECT_EQ(c.header.leadingInset(), 88);
  EXPECT_EQ(children(c.headerTrailing).size(), 4u);
  EXPECT_EQ(shell.sent.back()["command"]["small"], false);
}

// With the find bar and a failure both shown, the root's minimum width must still fit a 400-pixel
// small window, with focus on or off.
TEST_F(WorkspaceControllerTest, SmallWindowFitsItsNarrowestWidth) {
  auto& c = *controller;
  c.setSmallWindow(true, 400, false);
  c.findBar.set_visible(true);
  c.showFailure(WorkspaceFailure::network, "NSURLErrorDomain -1009");
  for (bool focus : {true, false}) {
    setFocus(focus);
    // b1 and b2 receive the baselines, which this check does not use.
    int minimum = 0, natural = 0, b1 = -1, b2 = -1;
    c.root.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, b1, b2);
    EXPECT_LE(minimum, 400) << "focus " << focus;
  }
}

// Small mode stacks the failure text over a horizontal action row and keeps 3 detail lines.
// Standard mode lays them side by side, with vertical actions and 6 lines.
TEST_F(WorkspaceControllerTest, FailureBarLayoutPerMode) {
  controller->setSmallWindow(true, 400, false);
  EXPECT_EQ(controller->errorBar.stack().get_orientation(), Gtk::Orientation::VERTICAL);
  EXPECT_EQ(controller->errorActions.get_orientation(), Gtk::Orientation::HORIZONTAL);
  EXPECT_EQ(controller->errorActions.get_spacing(), 6);
  EXPECT_EQ(controller->errorDetails.get_lines(), 3);
  controller->setSmallWindow(false, 900, false);
  EXPECT_EQ(controller->errorBar.stack().get_orientation(), Gtk::Orientation::HORIZONTAL);
  EXPECT_EQ(controller->errorActions.get_orientation(), Gtk::Orientation::VERTICAL);
  EXPECT_EQ(controller->errorActions.get_spacing(), 8);
  EXPECT_EQ(controller->errorDetails.get_lines(), 6);
}

// There is no sidebar item. The settings item is an icon-only button that goes through the
// settings callback.
TEST_F(WorkspaceControllerTest, ToolbarItems) {
  controller->setSmallWindow(false, 1000, false);
  EXPECT_FALSE(controller->toolbarItem("sidebar"));
  auto settingsItem = controller->toolbarItem("settings");
  ASSERT_TRUE(settingsItem);
  EXPECT_EQ(settingsItem->label, "设置");
  EXPECT_EQ(settingsItem->toolTip, "设置");
  EXPECT_FALSE(settingsItem->highVisibility);
  auto* settingsButton = static_cast<QuietButton*>(settingsItem->view);
  EXPECT_EQ(settingsButton->identifier(), "control-gearshape");
  EXPECT_EQ(settingsButton->imagePosition(), QuietImagePosition::imageOnly);
  settingsButton->performClick();
  EXPECT_EQ(shell.settingsOpened, 1);

  auto navigation = controller->toolbarItem("navigation");
  ASSERT_TRUE(navigation);
  EXPECT_TRUE(navigation->navigational);
  EXPECT_TRUE(navigation->highVisibility);
  EXPECT_EQ(navigation->label, "浏览");

  auto mode = controller->toolbarItem("windowMode");
  static_cast<QuietButton*>(mode->view)->performClick();
  button("pin").performClick();
  // The window-mode item and the pin button each pass one named action to the window callback, in
  // click order.
  EXPECT_EQ(shell.windowActions, (std::vector<std::string>{"toggle", "pin"}));
}

// Visits a results page, records result access, then visits a note. refresh runs afterwards,
// because visit alone does not restyle the header.
TEST_F(WorkspaceControllerTest, SmallWindowNoteFromResultsNeedingLogin) {
  auto& c = *controller;
  setFocus(false);
  c.setSmallWindow(true, 420, false);
  c.session.visit(webUrl("/search_result?keyword=tea"), std::nullopt, std::nullopt, std::nullopt, false);
  c.session.updateResultAccess(true, false);
  c.session.visit(webUrl("/explore/0123456789abcdef01234567"), std::nullopt, std::nullopt, std::nullopt, false);
  c.refresh();
  EXPECT_EQ(button("miniBack").accessibilityLabel(), "登录后查看结果");
  EXPECT_TRUE(button("miniBack").invertsOnHover());
  EXPECT_TRUE(button("miniBack").isEnabled());
  EXPECT_FALSE(c.contextPage.get_visible());
  EXPECT_EQ(c.contextButton.title(), "tea");
  EXPECT_EQ(c.contextButton.image(), nullptr);  // small window, running session

  // The same session in a standard window shows the full back label, the context page and the
  // edit-search tooltip with its shortcut.
  c.setSmallWindow(false, 1000, false);
  EXPECT_EQ(button("back").accessibilityLabel(), "关闭当前笔记");
  EXPECT_TRUE(c.contextPage.get_visible());
  EXPECT_EQ(c.contextPage.get_tooltip_text(), "登录后查看结果");
  EXPECT_EQ(c.contextButton.accessibilityLabel(), "编辑搜索：tea");
  EXPECT_EQ(c.contextButton.get_tooltip_text(), "编辑搜索：tea（Ctrl+L）");
  EXPECT_EQ(c.returnToSearchLabel(), "登录后查看结果");
  EXPECT_TRUE(c.canFindInNote());
  EXPECT_FALSE(c.contextDock.get_visible());
}

// Focus is on by default, so the untouched title is the focus-search one until setFocus(false).
TEST_F(WorkspaceControllerTest, ContextTitles) {
  auto& c = *controller;
  c.setSmallWindow(false, 1000, false);
  EXPECT_EQ(c.contextButton.title(), "专注搜索");  // focus is on by default
  EXPECT_EQ(c.contextButton.accessibilityLabel(), "打开搜索");
  setFocus(false);
  EXPECT_EQ(c.contextButton.title(), "搜索");

  c.session.visit(webUrl("/explore/0123456789abcdef01234567"), std::nullopt, std::nullopt, std::nullopt, false);
  c.refresh();
  EXPECT_EQ(c.contextButton.title(), "分享笔记");
  // The title keeps only the part before the " - " separator. The trail tooltip joins that short
  // title and the full page title with " / ".
  c.pageTitle = "春天的咖啡 - 小红书";
  c.refresh();
  EXPECT_EQ(c.contextButton.title(), "春天的咖啡");
  EXPECT_EQ(c.contextTrail.get_tooltip_text(), "春天的咖啡 / 春天的咖啡 - 小红书");

  // A visit that carries a query titles the context button with that query and counts as a running
  // session.
  c.session.visit(webUrl("/ai_chat"), std::nullopt, std::nullopt, std::string("怎么冲咖啡"), false);
  c.refresh();
  EXPECT_EQ(c.contextButton.title(), "怎么冲咖啡");
  EXPECT_TRUE(c.sessionActive());
}

// Pausing arms a single timer on the virtual clock. When it fires, focus returns, and both the
// timer and the stored deadline are cleared.
TEST_F(WorkspaceControllerTest, FocusPauseEndsWithATimerOnVirtualTime) {
  auto& c = *controller;
  c.setSmallWindow(false, 1000, false);
  EXPECT_EQ(c.focusButton.title(), "智能专注中");
  EXPECT_EQ(c.focusButton.accessibilityLabel(), "专注控制：智能专注中");
  EXPECT_EQ(c.focusButton.get_tooltip_text(), "智能专注中 · 打开专注控制");
  EXPECT_EQ(button("home").get_tooltip_text(), "搜索首页");
  EXPECT_FALSE(c.pauseTimer);

  // The deadline is in milliseconds: for example, now = 0 gives 5000, which means 5 s ahead.
  const double deadline = (clock.now() + 5) * 1000;
  setFocus(true, deadline);
  EXPECT_EQ(c.focusButton.title(), "智能专注已暂停");
  EXPECT_EQ(button("home").get_tooltip_text(), "推荐首页");
  ASSERT_TRUE(c.pauseTimer);
  auto armed = c.pauseTimer;
  EXPECT_EQ(c.lastPauseDeadline, deadline);
  clock.advance(2);
  c.refresh();
  // A refresh with an unchanged deadline keeps the armed timer instead of scheduling another one.
  EXPECT_EQ(c.pauseTimer, armed);  // not re-armed while the deadline stands
  // 5.05 s after arming is already past the 5 s deadline, yet the title still reads paused. So the
  // timer fires more than 0.05 s and at most 0.15 s late.
  clock.advance(3.05);
  EXPECT_EQ(c.focusButton.title(), "智能专注已暂停");
  clock.advance(0.1);  // 0.1 s after the deadline
  EXPECT_EQ(c.focusButton.title(), "智能专注中");
  EXPECT_FALSE(c.pauseTimer);
  EXPECT_EQ(c.lastPauseDeadline, 0);

  // With focus off, the title changes. Small mode then drops the text and shows the icon only.
  setFocus(false);
  EXPECT_EQ(c.focusButton.title(), "智能专注已关闭");
  c.setSmallWindow(true, 400, false);
  EXPECT_EQ(c.focusButton.title(), "");
  EXPECT_EQ(c.focusButton.imagePosition(), QuietImagePosition::imageOnly);
}

// While focus is on, footerItems float inside the browser host with 48 spacing and the footer bar
// hides. With focus off they anchor with 4 spacing and the bar shows.
TEST_F(WorkspaceControllerTest, FooterFloatsInFocusAndAnchorsOtherwise) {
  auto& c = *controller;
  // Focus active (the default): the bar is hidden, home and ai float over the page.
  EXPECT_FALSE(c.footer.get_visible());
  EXPECT_TRUE(c.footerItemsFloating());
  EXPECT_EQ(c.footerItems.get_parent(), &c.browserHost);
  EXPECT_EQ(c.footerItems.get_spacing(), 48);
  // In focus, only the entries whose showsInFocus holds stay visible, and every entry takes the
  // focus-tab style.
  for (const auto& entry : BrowsingNavigation::items()) {
    EXPECT_EQ(footerButton(entry.id).get_visible(), entry.showsInFocus()) << entry.id;
    EXPECT_EQ(footerButton(entry.id).quietStyle(), QuietButton::Style::focusTab);
  }
  EXPECT_TRUE(footerButton("home").isOn());
  EXPECT_EQ(footerButton("home").accessibilityValue(), std::optional<Glib::ustring>("当前页面"));
  // The floating constraint set is active and the anchored set is not. This matches
  // footerItemsFloating.
  EXPECT_TRUE(c.floatingFooterConstraints[2]->isActive());
  EXPECT_FALSE(c.anchoredFooterConstraints[0]->isActive());

  // A visible page login hides the floating items. The flag is reset without a refresh because
  // setFocus below refreshes.
  c.pageLoginVisible = true;
  c.refresh();
  EXPECT_FALSE(c.footerItems.get_visible());
  c.pageLoginVisible = false;

  setFocus(false);
  EXPECT_TRUE(c.footer.get_visible());
  EXPECT_FALSE(c.footerItemsFloating());
  EXPECT_EQ(c.footerItems.get_spacing(), 4);
  for (const auto& entry : BrowsingNavigation::items()) {
    EXPECT_TRUE(footerButton(entry.id).get_visible());
    EXPECT_EQ(footerButton(entry.id).quietStyle(), QuietButton::Style::text);
  }

  // Only the selection changes: the entries restyle, the items stay put.
  c.session.page = WorkspacePage::other;
  c.navigationSelected = "messages";
  c.refresh();
  EXPECT_FALSE(c.footerItemsFloating());
  EXPECT_TRUE(footerButton("messages").isOn());
  EXPECT_FALSE(footerButton("home").isOn());
  EXPECT_FALSE(footerButton("home").accessibilityValue());

  // Small window without focus: icons only.
  c.setSmallWindow(true, 400, false);
  EXPECT_EQ(footerButton("red").imagePosition(), QuietImagePosition::imageOnly);

  // The note page's own footer hides ours.
  c.session.page = WorkspacePage::note;
  c.inlineNoteFooter = true;
  c.refresh();
  EXPECT_FALSE(c.footer.get_visible());
  EXPECT_FALSE(c.footerItems.get_visible());
}

// A footer choice first asks the page script whether it handled the entry. The fallback runs only
// on false or an error, and only for the newest choice while the page URL is unchanged.
TEST_F(WorkspaceControllerTest, FooterChoicesRunThePageOrFallBack) {
  auto& c = *controller;
  setFocus(false);
  page->current = webUrl("/explore");

  // Publish falls back to openExternal with the creator host, never to a web view load.
  c.activateFooter("publish");
  ASSERT_TRUE(page->calls.size() == 1);  // "publish" asks the page first
  page->calls[0].done(ScriptResult{false, std::nullopt});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), std::string("https://") + build::creatorHost + "/publish/publish");
  EXPECT_TRUE(page->loads.empty());  // publish never navigates the web view

  // A page that handles the entry itself ends the choice.
  page->calls.clear();
  c.activateFooter("red");
  ASSERT_EQ(page->calls.size(), 1u);
  EXPECT_EQ(page->calls[0].body, "return window.__mrfMacBrowsing?.activate(entry) ?? false;");
  EXPECT_EQ(page->calls[0].arguments, (Json{{"entry", "red"}}));
  page->calls[0].done(ScriptResult{true, std::nullopt});
  EXPECT_TRUE(page->loads.empty());

  // An error falls back; a late answer of an older choice is ignored.
  page->calls.clear();
  c.activateFooter("notifications");
  c.activateFooter("messages");
  ASSERT_EQ(page->calls.size(), 2u);
  page->calls[0].done(ScriptResult{nullptr, PortableError{"WebKitJavascriptError", 699, "x"}});
  EXPECT_TRUE(page->loads.empty());
  page->calls[1].done(ScriptResult{nullptr, PortableError{"WebKitJavascriptError", 699, "x"}});
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(page->loads[0], webUrl("/chat"));
  EXPECT_EQ(page->timeouts[0], 60);

  // A page change voids the answer.
  page->calls.clear();
  // The URL changes between asking and answering, so the false answer is dropped and no load is
  // added.
  c.activateFooter("ai");
  page->current = webUrl("/explore/other");
  page->calls[0].done(ScriptResult{false, std::nullopt});
  EXPECT_EQ(page->loads.size(), 1u);

  // "home" never runs the page script (from a page that is not home, so it loads).
  page->calls.clear();
  page->current = webUrl("/notification");
  c.activateFooter("home");
  EXPECT_TRUE(page->calls.empty());
  ASSERT_EQ(page->loads.size(), 2u);

  // On the local home page the native navigation runs at once.
  page->current = WorkspacePage::localHome();
  c.activateFooter("ai");
  EXPECT_TRUE(page->calls.empty());
  EXPECT_EQ(page->loads.back(), webUrl("/ai_chat?from=sidebar&conversationId="));

  // A hidden entry does nothing; a note tab other than home or ai neither.
  setFocus(true);
  c.activateFooter("messages");
  EXPECT_TRUE(page->calls.empty());
  c.session.page = WorkspacePage::note;
  c.inlineNoteFooter = true;
  const auto loads = page->loads.size();
  c.activateNoteTab("messages");
  EXPECT_TRUE(page->calls.empty());
  EXPECT_EQ(page->loads.size(), loads);
}

// On a note, a footer choice first asks whether the note has a draft, and it holds the choice in
// pendingNoteExit. Other choices are dropped until the answer comes back.
TEST_F(WorkspaceControllerTest, FooterChoiceOnANoteAsksForDraftsFirst) {
  auto& c = *controller;
  setFocus(false);
  page->current = webUrl("/explore/0123456789abcdef01234567");
  c.session.page = WorkspacePage::note;
  c.activateFooter("red");
  ASSERT_EQ(page->calls.size(), 1u);
  EXPECT_EQ(page->calls[0].body, "return window.__mrfMacBrowsing?.noteHasDraft?.() ?? null;");
  ASSERT_TRUE(c.pendingNoteExit);
  c.activateFooter("messages");  // dropped while the check runs
  EXPECT_EQ(page->calls.size(), 1u);
  // true means a draft exists, so the exit is abandoned and the pending state is cleared.
  page->calls[0].done(ScriptResult{true, std::nullopt});
  EXPECT_EQ(page->calls.size(), 1u);  // a draft: nothing happens
  EXPECT_FALSE(c.pendingNoteExit);

  // page->calls was not cleared, so index 1 is the second draft check. A false answer goes on to
  // the activate call at index 2.
  c.activateFooter("red");
  page->calls[1].done(ScriptResult{false, std::nullopt});
  ASSERT_EQ(page->calls.size(), 3u);
  EXPECT_EQ(page->calls[2].arguments, (Json{{"entry", "red"}}));
}

// The account fallback sets openAccountOnHome and loads /explore. An unknown id neither loads nor
// fails.
TEST_F(WorkspaceControllerTest, AccountFallbackOpensHomeForTheAccount) {
  setFocus(false);
  controller->navigateFooterFallback("account");
  EXPECT_TRUE(controller->openAccountOnHome);
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(page->loads[0], webUrl("/explore"));
  controller->navigateFooterFallback("unknown");
  EXPECT_EQ(page->loads.size(), 1u);
}

// The sidebar starts collapsed, so one toggle uncollapses it and sends a sidebar command carrying
// the new state.
TEST_F(WorkspaceControllerTest, SidebarAndResizeBracketing) {
  auto& c = *controller;
  c.toggleSidebar();
  EXPECT_FALSE(c.sidebarCollapsed());
  ASSERT_FALSE(shell.sent.empty());
  EXPECT_EQ(shell.sent.back(), (Json{{"command", {{"name", "sidebar"}, {"collapsed", false}}}}));

  // prepareResize asks the page to capture its position. The continuation runs once even when that
  // script fails.
  int continued = 0;
  c.prepareResize([&] { ++continued; });
  ASSERT_EQ(page->evaluations.size(), 1u);
  EXPECT_EQ(page->evaluations[0].body, "window.__mrfMacWorkspace?.({name:'capturePosition'});");
  page->evaluations[0].done(ScriptResult{nullptr, PortableError{"WebKitJavascriptError", 699, "no function"}});
  EXPECT_EQ(continued, 1);

  // A shown popover closes before the page hears of the resize.
  c.setSmallWindow(false, 1000, false);
  kittest::showAndSettle(window);
  c.focusPopover.set_parent(c.focusButton);
  c.focusPopover.popup();
  test::runUntil([&] { return c.focusPopover.get_visible(); }, std::chrono::milliseconds(2000));
  shell.sent.clear();
  c.beginLiveResize();
  EXPECT_FALSE(c.focusPopover.get_visible());
  c.endLiveResize();
  // The resize is bracketed by exactly one begin and one end command, in that order.
  EXPECT_EQ(shell.commandNames(), (std::vector<std::string>{"beginResize", "endResize"}));
}

// shutdown invalidates the pause timer but keeps it in the field. It also removes the popover
// mouse monitor from the root's controllers and clears the monitor field.
TEST_F(WorkspaceControllerTest, ShutdownStopsTimersAndTheMonitor) {
  auto& c = *controller;
  setFocus(true, (clock.now() + 10) * 1000);
  auto timer = c.pauseTimer;
  ASSERT_TRUE(timer && timer->isValid());
  ASSERT_TRUE(c.popoverMouseMonitor);
  auto monitor = c.popoverMouseMonitor;
  c.shutdown();
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(c.pauseTimer, timer);  // the field keeps the invalidated timer
  EXPECT_FALSE(c.popoverMouseMonitor);
  // Compares raw GObject pointers, because the monitor was removed and the root's list model must
  // no longer contain it.
  auto controllers = c.root.observe_controllers();
  for (guint i = 0; i < controllers->get_n_items(); ++i) {
    EXPECT_NE(controllers->get_object(i)->gobj(), G_OBJECT(monitor->gobj()));
  }
  // Refreshing after shutdown schedules nothing. Advancing 20 s, past the 10 s deadline, leaves
  // the paused title because no timer remains to refresh it.
  c.refresh();  // the shell may still refresh the old controller: no new timer
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(20);
  EXPECT_EQ(c.focusButton.title(), "智能专注已暂停");  // no refresh fired
  c.shutdown();  // twice is harmless
}

// The video button shows on a note whose media kind is video. A click does nothing until
// setMediaAction installs a handler, which then receives the media kind.
TEST_F(WorkspaceControllerTest, MediaHandlerAndFloatingButtons) {
  auto& c = *controller;
  setFocus(false);
  c.session.page = WorkspacePage::note;
  c.pageMediaKind = "video";
  c.refresh();
  EXPECT_TRUE(c.videoDownloadButton.get_visible());
  EXPECT_EQ(c.videoDownloadButton.title(), "下载视频");
  c.videoDownloadButton.performClick();  // no handler yet: nothing
  c.setMediaAction([this](const std::string& command) { shell.mediaActions.push_back(command); });
  c.videoDownloadButton.performClick();
  EXPECT_EQ(shell.mediaActions, std::vector<std::string>{"video"});

  // While a download is busy, the button stays visible but is disabled and shows the busy title.
  c.downloadBusy = true;
  c.refresh();
  EXPECT_FALSE(c.videoDownloadButton.isEnabled());
  EXPECT_EQ(c.videoDownloadButton.title(), "下载中…");

  // On the home page the video button hides and the dock shows. A loading page disables the
  // scroll-to-top button.
  c.session.page = WorkspacePage::home;
  c.refresh();
  EXPECT_FALSE(c.videoDownloadButton.get_visible());
  EXPECT_TRUE(c.contextDock.get_visible());
  EXPECT_EQ(c.recommendButton.get_tooltip_text(), "更新推荐，回到顶部");
  page->loading = true;
  c.refresh();
  EXPECT_FALSE(c.topButton.isEnabled());

  // The top button takes the wheel event and returns true. A vertical delta of 3 becomes a page
  // scroll of 120.
  EXPECT_TRUE(c.topButton.scrollWheel(0, 3));
  EXPECT_EQ(page->scrolls, (std::vector<std::pair<double, double>>{{0, 120}}));
}

// Redirect statuses and cancelled loads are not failures. A 429 shows as blocked and a lost
// connection as network. The next navigation clears both the diagnostic and the bar.
TEST_F(WorkspaceControllerTest, FailuresReachTheBarAndTheDiagnostics) {
  auto& c = *controller;
  setFocus(false);
  c.session.page = WorkspacePage::other;
  c.refresh();
  EXPECT_TRUE(c.contextDock.get_visible());
  c.httpFailure(302);
  EXPECT_EQ(c.diagnosticFailure(), "none");
  c.failure(PortableError{errordomain::url, urlerror::cancelled, "cancelled"});
  EXPECT_EQ(c.diagnosticFailure(), "none");
  c.httpFailure(429);
  EXPECT_EQ(c.diagnosticFailure(), "blocked");
  EXPECT_TRUE(c.errorBar.get_visible());
  EXPECT_EQ(c.errorDetails.get_text(), "HTTP 429");
  // While a failure is shown, notices do not replace its title.
  EXPECT_FALSE(c.contextDock.get_visible());  // a shown failure hides the dock
  c.showNotice("ignored while a failure shows");
  EXPECT_EQ(c.errorTitle.get_text(), "小红书暂时限制了这次访问");
  c.failure(PortableError{errordomain::url, urlerror::notConnectedToInternet, "offline"});
  EXPECT_EQ(c.diagnosticFailure(), "network");
  c.navigationStarted(webUrl("/explore"));
  EXPECT_EQ(c.diagnosticFailure(), "none");
  EXPECT_FALSE(c.errorBar.get_visible());
}

// The banner must be wider than 88 and at most 420 wide. It is centred on the host and sits 16
// above the host's bottom, with a 1-pixel tolerance.
TEST_F(WorkspaceControllerTest, DownloadBubbleFloatsOverTheHostBottom) {
  auto& c = *controller;
  setFocus(false);
  c.session.page = WorkspacePage::other;
  c.setSmallWindow(false, 1000, false);
  kittest::showAndSettle(window);
  c.downloadTitle.set_text("正在检查文件…");
  c.downloadDetail.set_text("确认完整后保存");
  c.downloadBanner.set_visible(true);
  kittest::settle(150);
  graphene_rect_t bubble, host, dock;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(c.downloadBanner.gobj()), GTK_WIDGET(c.root.gobj()), &bubble));
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(c.browserHost.gobj()), GTK_WIDGET(c.root.gobj()), &host));
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(c.contextDock.gobj()), GTK_WIDGET(c.root.gobj()), &dock));
  EXPECT_GT(bubble.size.width, 88);
  EXPECT_LE(bubble.size.width, 420);
  // The bubble keeps 16 from the host's left edge and stops 12 short of the dock's left edge.
  EXPECT_GE(bubble.origin.x, host.origin.x + 16);
  EXPECT_LE(bubble.origin.x + bubble.size.width, dock.origin.x - 12 + 1);
  EXPECT_NEAR(bubble.origin.y + bubble.size.height, host.origin.y + host.size.height - 16, 1);
  EXPECT_NEAR(bubble.origin.x + bubble.size.width / 2, host.origin.x + host.size.width / 2, 1);

  // On a note the dock is hidden but keeps its place: a wide status in a
  // narrow window still stops 12 short of it.
  c.session.page = WorkspacePage::note;
  c.refresh();
  ASSERT_FALSE(c.contextDock.get_visible());
  c.downloadDetail.set_text("确认完整后保存，确认完整后保存，确认完整后保存，确认完整后保存，确认完整后保存");
  window.set_default_size(360, 700);
  c.setSmallWindow(true, 360, false);
  // Waits 250 ms so the resized window and the longer text finish their layout before bounds are
  // read.
  kittest::settle(250);
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(c.downloadBanner.gobj()), GTK_WIDGET(c.root.gobj()), &bubble));
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(c.browserHost.gobj()), GTK_WIDGET(c.root.gobj()), &host));
  EXPECT_GE(bubble.origin.x, host.origin.x + 16 - 1);
  EXPECT_LE(bubble.origin.x + bubble.size.width, host.origin.x + host.size.width - 16 - 36 - 12 + 1);

  // The pointer over the bubble holds its hide countdown off.
  c.downloadFeedbackTimer = clock.schedule(9, [] {});
  c.downloadBanner.mouseEntered();
  EXPECT_FALSE(c.downloadFeedbackTimer->isValid());

  // Closing the bubble tells the pages it went away.
  shell.sent.clear();
  // Dismissing hides the banner and sends mediaFeedback with visible false.
  c.dismissDownload();
  EXPECT_FALSE(c.downloadBanner.get_visible());
  ASSERT_FALSE(shell.sent.empty());
  EXPECT_EQ(shell.sent.back(), (Json{{"command", {{"name", "mediaFeedback"}, {"visible", false}}}}));
}

// The bundled resource folder holds the logo file, unlike the test tree used by the fixture.
TEST(WorkspaceControllerLogoTest, LogoComesFromTheResourceFolder) {
  test::TempDir dir;
  const auto resources = test::bundleResourcePath();
  ASSERT_TRUE(std::filesystem::is_regular_file(resources / "Web/assets/brand-logo.png")) << resources;
  auto store = std::make_shared<LocalStore>(dir / "settings.json", metadata());
  auto page = std::make_shared<test::FakeWebViewPort>();
  test::VirtualClock clock;
  // Aggregate order is clock, resource folder, then external opener, the same three fields
  // makeController sets.
  WorkspaceEnvironment environment{&clock, resources, [](const Url&) {}};
  // All six callbacks are null, which construction and layout accept here.
  WorkspaceController controller(page, store, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, environment);
  EXPECT_TRUE(controller.searchLogo().get_paintable() != nullptr);

  // Whatever the picture's own size (80 by 80 here), it shows in a 90 by 40 box.
  Gtk::Window window;
  window.set_default_size(900, 600);
  window.set_child(controller.root);
  controller.searchPage.set_visible(true);
  // The search page must be visible and the window shown before the logo has an allocated size.
  kittest::showAndSettle(window);
  EXPECT_EQ(controller.searchLogo().get_width(), 90);
  EXPECT_EQ(controller.searchLogo().get_height(), 40);
  // The window is declared after the controller, so it is destroyed first. The root is therefore
  // detached before that happens.
  controller.shutdown();
  window.unset_child();
}

// The MainThreadDelete deleter defers teardown to the main loop when the last owner is released on
// another thread.
TEST(WorkspaceControllerLifetimeTest, LastReleaseOffTheMainThreadTearsDownOnIt) {
  test::TempDir dir;
  auto store = std::make_shared<LocalStore>(dir / "settings.json", metadata());
  auto page = std::make_shared<test::FakeWebViewPort>();
  test::VirtualClock clock;
  WorkspaceEnvironment environment{&clock, std::filesystem::path(), [](const Url&) {}};
  std::unique_ptr<WorkspaceController, WorkspaceController::MainThreadDelete> controller(
      new WorkspaceController(page, store, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, environment));
  // Construction parents the page's view inside the controller, so a null parent later shows that
  // teardown ran.
  ASSERT_NE(page->view.get_parent(), nullptr);
  // The unique_ptr moves into the thread and is reset there. join ensures the release has happened
  // before the checks.
  std::thread([owned = std::move(controller)]() mutable { owned.reset(); }).join();
  EXPECT_NE(page->view.get_parent(), nullptr);  // not yet: queued for the main loop
  // Pumps the main loop for up to 2 s until the queued teardown unparents the view.
  ASSERT_TRUE(test::runUntil([&] { return page->view.get_parent() == nullptr; }, std::chrono::milliseconds(2000)));
}

}  // namespace
}  // namespace mrf
