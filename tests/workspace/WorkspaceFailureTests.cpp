// The failure bar on the recording port and virtual time: which failures show
// and replace each other, their texts and details, notices, recovery, the
// error menu, the reload after the page process ended (60 s apart), and
// screenshots of every kind in light and dark.
#include <filesystem>

#include "platform/Text.h"
#include "platform/gui/Appearance.h"
#include "tests/workspace/WorkspaceHarness.h"

namespace mrf::test {
namespace {

// The labels of a menu model, sections flattened, in order.
std::vector<std::string> labels(const Glib::RefPtr<Gio::MenuModel>& model) {
  // Each item is either a section, whose labels are spliced in at that place by recursing into it,
  // or a plain item whose string label is read; a null model gives an empty list.
  std::vector<std::string> out;
  if (!model) return out;
  for (int i = 0; i < model->get_n_items(); ++i) {
    if (auto section = model->get_item_link(i, Gio::MenuModel::Link::SECTION)) {
      auto inner = labels(section);
      out.insert(out.end(), inner.begin(), inner.end());
      continue;
    }
    auto label = model->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
    out.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
  }
  return out;
}

// Adds shorthands over the harness's controller: failWith raises a portable error, and title and
// guidance read the bar's two labels as raw strings.
class FailureTest : public WorkspaceHarness {
 protected:
  // The description is always the same, so the details expected below depend only on domain, code
  // and the failing URL; with no URL the details end in a bare "://".
  void failWith(const char* domain, long code, std::optional<Url> failing = std::nullopt) {
    controller->failure(PortableError{domain, code, "description"}, failing);
  }
  std::string title() const { return controller->errorTitle.get_text().raw(); }
  std::string guidance() const { return controller->errorGuidance.get_text().raw(); }
};

TEST_F(FailureTest, WhichFailuresShowAndReplaceEachOther) {
  // Each step feeds one event and states what must be shown afterwards: the first four events show
  // nothing. A second network failure keeps the first one's text, and a page failure then replaces
  // it, as blocked and login do in turn. The URL -1013 after the login failure leaves the login
  // failure and its HTTP 401 details, and -1200 brings a page failure back.
  struct Step {
    std::string event;  // "url <code>", "webkit <code>", "http <status>"
    std::optional<WorkspaceFailure> shown;
    std::string details;
  } steps[] = {
      {"url -999", std::nullopt, ""},
      {"webkit 102", std::nullopt, ""},
      {"http 304", std::nullopt, ""},
      {"http 302", std::nullopt, ""},
      {"url -1009", WorkspaceFailure::network, "NSURLErrorDomain · -1009\n://"},
      {"url -1001", WorkspaceFailure::network, "NSURLErrorDomain · -1009\n://"},  // the first text stays
      {"http 500", WorkspaceFailure::page, "HTTP 500"},
      {"http 429", WorkspaceFailure::blocked, "HTTP 429"},
      {"http 401", WorkspaceFailure::login, "HTTP 401"},
      {"url -1013", WorkspaceFailure::login, "HTTP 401"},
      {"url -1200", WorkspaceFailure::page, "NSURLErrorDomain · -1200\n://"},
  };
  for (const auto& step : steps) {
    // The event is split at its first space: "url -1009" gives kind "url" and code -1009; http
    // events go through httpFailure, the others through failWith in the URL or WebKit domain.
    const auto space = step.event.find(' ');
    const std::string kind = step.event.substr(0, space);
    const int code = std::stoi(step.event.substr(space + 1));
    if (kind == "http") {
      controller->httpFailure(code);
    } else {
      failWith(kind == "url" ? errordomain::url : errordomain::webKit, code);
    }
    // Each check carries the event's text, so a failing expectation names its step.
    EXPECT_EQ(controller->currentFailure, step.shown) << step.event;
    EXPECT_EQ(controller->errorBar.get_visible(), step.shown.has_value()) << step.event;
    if (!step.shown) continue;
    EXPECT_EQ(title(), workspacefailure::title(*step.shown)) << step.event;
    EXPECT_EQ(guidance(), workspacefailure::guidance(*step.shown)) << step.event;
    EXPECT_EQ(controller->errorDetails.get_text().raw(), step.details) << step.event;
    // Details are filled in but stay hidden until the error menu toggles them.
    EXPECT_FALSE(controller->errorDetails.get_visible()) << step.event;
    EXPECT_EQ(controller->diagnosticFailure(), workspacefailure::diagnosticName(*step.shown)) << step.event;
  }

  // The page's own login prompt absorbs a login failure.
  controller->navigationStarted(std::nullopt);
  // After a new navigation, with the page's own login prompt showing, a 401 records no failure at
  // all.
  controller->pageLoginVisible = true;
  controller->httpFailure(401);
  EXPECT_FALSE(controller->currentFailure);
}

TEST_F(FailureTest, DetailsNameTheAttemptInItsSecureForm) {
  failWith(errordomain::url, urlerror::cannotFindHost,
           Url::parse("http://" + std::string(build::webHost) + ":80/explore/abc?x=1").value());
  EXPECT_EQ(controller->errorDetails.get_text().raw(),
            "NSURLErrorDomain · -1003\nhttps://" + std::string(build::webHost) + "/explore/abc");
  EXPECT_EQ(controller->lastAttempt->toString(), "https://" + std::string(build::webHost) + "/explore/abc?x=1");
  controller->navigationStarted(std::nullopt);
  // A failing URL off the service keeps the earlier attempt.
  failWith(errordomain::url, urlerror::timedOut, Url::parse("https://example.com/").value());
  // After the failure on example.com, lastAttempt still names the service's host.
  EXPECT_EQ(controller->lastAttempt->host(), build::webHost);
  // A failure ends a home navigation under way.
  controller->homeNavigationTarget = controller->home;
  failWith(errordomain::url, urlerror::networkConnectionLost);
  EXPECT_FALSE(controller->homeNavigationTarget);
}

TEST_F(FailureTest, SearchLineAndPrimaryTitles) {
  // With a keyword pending, a page failure shows the query line with the keyword, its full text as
  // the tooltip, "重试" as the primary action, and both buttons.
  controller->pendingSearchKeyword = "冷萃";
  controller->httpFailure(500);
  EXPECT_TRUE(controller->errorQuery.get_visible());
  EXPECT_EQ(controller->errorQuery.get_text(), "当前搜索：冷萃");
  EXPECT_EQ(controller->errorQuery.get_tooltip_text(), "冷萃");
  EXPECT_EQ(controller->errorPrimary.title(), "重试");
  for (QuietButton* b : {&controller->errorPrimary, &controller->errorMore}) EXPECT_TRUE(b->get_visible());

  // On a note reached from results, with the keyword cleared, an unavailable failure offers going
  // back to the results; the title and the accessibility label must agree.
  visitResults("冷萃");
  show(noteUrl());
  controller->navigationFinished();
  controller->pendingSearchKeyword.reset();
  controller->showFailure(WorkspaceFailure::unavailable, "来源：小红书页面提示");
  EXPECT_EQ(controller->errorPrimary.title(), "返回搜索结果");
  EXPECT_EQ(controller->errorPrimary.accessibilityLabel(), "返回搜索结果");
  controller->navigationStarted(std::nullopt);
  // With resultRequiresLogin set, the same unavailable failure offers logging in instead.
  controller->session.resultRequiresLogin = true;
  controller->showFailure(WorkspaceFailure::unavailable, "");
  EXPECT_EQ(controller->errorPrimary.title(), "登录后查看结果");
  controller->navigationStarted(std::nullopt);
  controller->showFailure(WorkspaceFailure::emptySearch, "");
  EXPECT_EQ(controller->errorPrimary.title(), "编辑关键词");
  // A fresh session and no keyword: the query line is hidden.
  controller->session = WorkspaceState();
  controller->navigationStarted(std::nullopt);
  controller->httpFailure(403);
  EXPECT_FALSE(controller->errorQuery.get_visible());
}

TEST_F(FailureTest, NoticesShowOnlyWithoutARecordedFailure) {
  std::string longNotice;
  // 300 copies of one character; the guidance keeps only 240 graphemes of the notice.
  for (int i = 0; i < 300; ++i) longNotice += "提";
  controller->showNotice(longNotice);
  EXPECT_EQ(title(), "页面提示");
  EXPECT_EQ(text::graphemeCount(guidance()), 240u);
  EXPECT_FALSE(controller->errorPrimary.get_visible());
  EXPECT_FALSE(controller->errorMore.get_visible());
  // A notice records no failure and hides both action buttons.
  EXPECT_FALSE(controller->currentFailure);

  controller->httpFailure(500);
  // dismissFailure hides the bar but keeps currentFailure; while a failure is recorded, a notice
  // neither shows the bar nor replaces the title.
  controller->dismissFailure();
  EXPECT_FALSE(controller->errorBar.get_visible());
  EXPECT_EQ(controller->currentFailure, std::optional(WorkspaceFailure::page));  // only the bar went
  controller->showNotice("不该出现");
  EXPECT_FALSE(controller->errorBar.get_visible());
  EXPECT_EQ(title(), "页面暂时未能打开");
  controller->httpFailure(500);  // the same failure again: still recorded, nothing shown
  EXPECT_FALSE(controller->errorBar.get_visible());
}

TEST_F(FailureTest, ProcessEndsReloadOnceAMinute) {
  // The first end of the page process reloads at once without showing the bar.
  controller->processTerminated();
  EXPECT_EQ(page->reloads, 1);
  EXPECT_FALSE(controller->errorBar.get_visible());

  // 59 s after the automatic reload is still inside the window: no reload, and a page failure with
  // the paused-recovery texts is shown instead.
  clock.advance(59);
  controller->processTerminated();
  EXPECT_EQ(page->reloads, 1);
  EXPECT_EQ(controller->currentFailure, std::optional(WorkspaceFailure::page));
  EXPECT_EQ(title(), "页面暂时未能打开");
  EXPECT_EQ(guidance(), "页面连续中断，已停止自动刷新。可手动重试，或在浏览器打开。");
  EXPECT_EQ(controller->errorDetails.get_text(), "WebKit 内容进程中断；自动恢复已暂停。");

  clock.advance(1);  // 60 s after the automatic reload
  controller->processTerminated();
  EXPECT_EQ(page->reloads, 2);

  // Text in the open editor: never a reload, and the draft guidance, even
  // when the same failure is already recorded.
  controller->showSearchEditor();
  // Text in the search field blocks the reload even 600 s after the last one.
  controller->searchField.set_text("草稿");
  clock.advance(600);
  controller->processTerminated();
  EXPECT_EQ(page->reloads, 2);
  controller->processTerminated();
  EXPECT_EQ(guidance(), "网页进程中断，已停止自动刷新。搜索编辑栏的草稿保留；网页内未提交内容可能无法恢复。准备好后可手动重试。");
  // The second reload happened exactly 600 s before now, so this holds only if neither blocked
  // call counted as an automatic recovery.
  EXPECT_FALSE(controller->processRecovery.lastAutomaticRecovery.value() > clock.now() - 600);
}

TEST_F(FailureTest, RecoveryActions) {
  // "重试" with the local home page as the last attempt loads it again.
  controller->navigationRequested(WorkspacePage::localHome(), false);
  failWith(errordomain::url, urlerror::notConnectedToInternet);
  controller->recoverPage();
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(page->loads[0], WorkspacePage::localHome());
  EXPECT_EQ(page->timeouts[0], 60);

  // A last attempt the view may not load: a reload.
  controller->lastAttempt = Url::parse("https://example.com/").value();
  controller->retryPage();
  EXPECT_EQ(page->reloads, 1);
  EXPECT_EQ(page->loads.size(), 1u);

  // An empty search opens the editor; an unavailable note returns to the results.
  controller->navigationStarted(std::nullopt);
  controller->showFailure(WorkspaceFailure::emptySearch, "");
  // The primary button of an empty-search failure opens the search editor page.
  controller->errorPrimary.performClick();
  EXPECT_TRUE(controller->searchPage.get_visible());
  controller->closeSearch();

  visitResults("茶");
  const auto resultsEntry = page->currentHistoryItem();
  show(noteUrl());
  controller->navigationFinished();
  controller->showFailure(WorkspaceFailure::unavailable, "");
  // Recovering an unavailable note first runs an async page script; finishing it with false and no
  // error lets the view go back to the results entry and clears the failure.
  controller->recoverPage();
  ASSERT_FALSE(page->calls.empty());
  page->calls.back().done(ScriptResult{false, std::nullopt});  // no draft
  EXPECT_EQ(page->currentHistoryItem(), resultsEntry);
  EXPECT_FALSE(controller->currentFailure);
}

TEST_F(FailureTest, OpenInBrowserPrefersTheFailedAttemptThenTheNote) {
  const Url failed = noteUrl("0123456789abcdef01234567");
  show(webUrl("/explore"));
  failWith(errordomain::url, urlerror::timedOut, failed);
  // The shared-text task started during the failure is cancelled when the failed attempt is opened
  // in the browser in place of the page shown.
  controller->openSharedText(shortLink("/p"), nullptr);
  controller->openInBrowser();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], failed);
  EXPECT_FALSE(controller->sharedTask);  // cancelled

  // Dismissed: the page shown, as its note link with the opening token.
  controller->dismissFailure();
  // The shown note's query and fragment are dropped; the opened link takes its token from
  // sharedOriginalURL.
  show(Url::parse(noteUrl().toString() + "?foo=1#x").value());
  controller->sharedOriginalURL = Url::parse(noteUrl().toString() + "?xsec_token=tok").value();
  controller->openInBrowser();
  EXPECT_EQ(opened[1].toString(), noteUrl().toString() + "?xsec_token=tok");

  // Nothing of the service at all: its home feed.
  show(WorkspacePage::localHome());
  // With the local home shown and no last attempt, the service's home feed is opened.
  controller->lastAttempt.reset();
  controller->openInBrowser();
  EXPECT_EQ(opened[2], controller->home);

  // The bar's own button does the same.
  static_cast<QuietButton*>(controller->errorActions.get_first_child()->get_next_sibling())->performClick();
  EXPECT_EQ(opened.size(), 4u);
}

TEST_F(FailureTest, ErrorMenuOffersDetailsAndInTheSmallWindowExpanding) {
  kittest::showAndSettle(window);
  controller->httpFailure(500);
  controller->showErrorMenu();
  auto* menu = controller->activeMoreMenu;
  ASSERT_TRUE(menu);
  // The popover maps asynchronously, so the main loop runs for up to 2 s until it is visible.
  ASSERT_TRUE(test::runUntil([&] { return menu->get_visible(); }, std::chrono::milliseconds(2000)));
  // closedAt stays empty while the menu is open and takes the clock's uptime when it closes.
  EXPECT_FALSE(controller->menuEscape.closedAt);
  // Read from the menu's own model, as the user sees it.
  EXPECT_EQ(labels(menu->get_menu_model()), std::vector<std::string>{"查看技术详情"});

  menu->popdown();
  ASSERT_TRUE(test::runUntil([&] { return !controller->activeMoreMenu; }, std::chrono::milliseconds(2000)));
  EXPECT_EQ(controller->menuEscape.closedAt, std::optional<double>(clock.uptime()));
  // GTK menus do not block: a choice made after the menu closed still runs.
  controller->errorMore.activate_action("failure.toggleDetails");
  test::runFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(controller->errorDetails.get_visible());

  // In a 420 px small window the menu offers collapsing the now-visible details and enlarging the
  // window, which asks the shell for its standard size.
  controller->setSmallWindow(true, 420, false);
  controller->errorMore.performClick();
  menu = controller->activeMoreMenu;
  ASSERT_TRUE(menu);
  EXPECT_EQ(labels(menu->get_menu_model()), (std::vector<std::string>{"收起技术详情", "扩大窗口"}));
  controller->errorMore.activate_action("failure.expandWindow");
  test::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(shell.windowActions, std::vector<std::string>{"standard"});
  menu->popdown();
  kittest::settle(30);
}

// Where a popped-up menu lies in the window and how much of it its rows fill.
struct MenuPlace {
  graphene_rect_t box;  // the menu's visible box, in the window
  double rows = 0;      // the height of its rows
};
// Finds the popover's contents node by CSS name and moves its bounds into window coordinates:
// popup position, minus the window's surface transform, plus the popover's own transform and the
// node's offset. With the popup at x 300, window transform 10, popover transform 12 and offset 6,
// x is 300 − 10 + 12 + 6 = 308. Row height is then summed over a depth-first walk.
MenuPlace placeOf(Gtk::Popover& popover, Gtk::Window& window) {
  MenuPlace place;
  Gtk::Widget* contents = popover.get_first_child();
  while (contents && std::string(gtk_widget_get_css_name(contents->gobj())) != "contents")
    contents = contents->get_next_sibling();
  EXPECT_NE(contents, nullptr);
  // Without a contents node the box stays unset and rows stays 0, and the failed expectation above
  // reports it.
  if (!contents) return place;
  graphene_rect_t inPopover;
  EXPECT_TRUE(gtk_widget_compute_bounds(contents->gobj(), GTK_WIDGET(popover.gobj()), &inPopover));
  // The popover's surface, placed relative to the window's, holds the box.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(popover.gobj()));
  double nx = 0, ny = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &nx, &ny);
  const double px = gdk_popup_get_position_x(GDK_POPUP(surface)),
               py = gdk_popup_get_position_y(GDK_POPUP(surface));
  double ox = 0, oy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(popover.gobj()), &ox, &oy);
  graphene_rect_init(&place.box, static_cast<float>(px - nx + ox + inPopover.origin.x),
                     static_cast<float>(py - ny + oy + inPopover.origin.y), inPopover.size.width,
                     inPopover.size.height);
  // Rows are the model buttons of the page shown.
  std::vector<Gtk::Widget*> pending{contents};
  while (!pending.empty()) {
    Gtk::Widget* widget = pending.back();
    pending.pop_back();
    // Unmapped widgets are skipped together with their whole subtree, so only the page shown
    // counts.
    if (!widget->get_mapped()) continue;
    // A model button counts as one row, and its children are not walked.
    if (std::string(gtk_widget_get_css_name(widget->gobj())) == "modelbutton") {
      place.rows += widget->get_height();
      continue;
    }
    for (Gtk::Widget* child = widget->get_first_child(); child; child = child->get_next_sibling())
      pending.push_back(child);
  }
  return place;
}

TEST_F(FailureTest, TheRecoveryMenuOpensBesideItsButtonSizedToItsRowsAsTheMoreMenuDoes) {
  window.set_default_size(1000, 700);
  kittest::showAndSettle(window);
  controller->httpFailure(500);
  kittest::settle(100);
  const auto button = [&](Gtk::Widget& widget) {
    graphene_rect_t box;
    EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window.gobj()), &box));
    return box;
  };
  // Opens a menu, waits for it to map, settles so that its layout is final, and measures it; then
  // closes it and settles, so the next menu starts with none open.
  const auto open = [&](const std::function<void()>& show) {
    show();
    Gtk::Popover* menu = controller->activeMoreMenu;
    EXPECT_TRUE(menu && test::runUntil([&] { return menu->get_mapped(); }, std::chrono::milliseconds(2000)));
    kittest::settle(200);
    const MenuPlace place = menu ? placeOf(*menu, window) : MenuPlace{};
    if (menu) menu->popdown();
    kittest::settle(50);
    return place;
  };
  // The More menu sets the reference: the height its box has beyond its rows.
  const MenuPlace more = open([&] { controller->showMoreMenu(); });
  const double moreSpare = more.box.size.height - more.rows;
  for (bool small : {false, true}) {
    SCOPED_TRACE(small ? "small" : "standard");
    // The controller's small flag and the window's default width change together, 420 or 1000.
    controller->setSmallWindow(small, small ? 420 : 1000, false);
    window.set_default_size(small ? 420 : 1000, 700);
    kittest::settle(200);
    const graphene_rect_t dots = button(controller->errorMore);
    const MenuPlace menu = open([&] { controller->showErrorMenu(); });
    ASSERT_GT(menu.rows, 0);
    // Under the button or beside it, never over it.
    const bool under = menu.box.origin.y >= dots.origin.y + dots.size.height - 1;
    const bool beside = menu.box.origin.x >= dots.origin.x + dots.size.width - 1 ||
                        menu.box.origin.x + menu.box.size.width <= dots.origin.x + 1;
    EXPECT_TRUE(under || beside) << "menu at " << menu.box.origin.x << "," << menu.box.origin.y << " "
                                 << menu.box.size.width << "x" << menu.box.size.height << ", button at "
                                 << dots.origin.x << "," << dots.origin.y << " " << dots.size.width << "x"
                                 << dots.size.height;
    // No more room around its rows than the More menu leaves around its own.
    EXPECT_LE(menu.box.size.height - menu.rows, moreSpare + 2)
        << menu.box.size.height << " high for rows of " << menu.rows;
  }
}

// Every kind in both appearances, rendered as the user sees it.
class FailureScreenshots : public FailureTest, public ::testing::WithParamInterface<AppearanceChoice> {
 protected:
  // The appearance is chosen after the harness is set up and settled for 30 ms so the bar takes
  // its styling; TearDown restores the system choice for the tests that follow.
  void SetUp() override {
    FailureTest::SetUp();
    Appearance::shared().setChoice(GetParam());
    kittest::settle(30);
  }
  void TearDown() override {
    FailureTest::TearDown();
    Appearance::shared().setChoice(AppearanceChoice::system);
  }
};

TEST_P(FailureScreenshots, EveryKind) {
  const bool dark = GetParam() == AppearanceChoice::dark;
  window.set_default_size(900, 600);
  kittest::showAndSettle(window);
  controller->pendingSearchKeyword = "周末咖啡";
  for (WorkspaceFailure kind : workspacefailure::allCases) {
    // Each kind is shown after a new navigation has started, with the same details text for every
    // kind.
    controller->navigationStarted(std::nullopt);
    controller->showFailure(kind, "NSURLErrorDomain · -1009\nhttps://www.xiaohongshu.com/explore");
    kittest::settle(120);
    // Files are named failure-bar-, the kind's diagnostic name and -light or -dark.
    const std::string name = std::string("failure-bar-") + std::string(workspacefailure::diagnosticName(kind)) +
                             (dark ? "-dark" : "-light");
    const auto path = kittest::renderToPng(controller->errorBar, name);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_GT(std::filesystem::file_size(path), 2000u) << name;
    // Drawn for real: the bar has its size, its surface follows the
    // appearance, and the title's line holds ink that differs from it.
    EXPECT_GT(controller->errorBar.get_width(), 400) << name;
    EXPECT_GT(controller->errorBar.get_height(), 60) << name;
    // A 4 by 4 patch at (4, 4) gives the bar's surface; its mean channel must be below 0.35 in
    // dark and above 0.8 in light.
    const auto surface = kittest::sample(controller->errorBar, 4, 4, 4, 4);
    const double brightness = (surface.r + surface.g + surface.b) / 3;
    if (dark) {
      EXPECT_LT(brightness, 0.35) << name;
    } else {
      EXPECT_GT(brightness, 0.8) << name;
    }
    graphene_rect_t titleBox;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(controller->errorTitle.gobj()), GTK_WIDGET(controller->errorBar.gobj()),
                                          &titleBox));
    // The title's whole box must average more than 0.03 away from the surface, which holds only if
    // glyphs were drawn over it.
    const auto ink = kittest::sample(controller->errorBar, static_cast<int>(titleBox.origin.x),
                                     static_cast<int>(titleBox.origin.y), static_cast<int>(titleBox.size.width),
                                     static_cast<int>(titleBox.size.height));
    EXPECT_GT(std::abs((ink.r + ink.g + ink.b) / 3 - brightness), 0.03) << name << ": no text drawn";
  }
  // A notice, too.
  controller->navigationStarted(std::nullopt);
  controller->showNotice("请先处理笔记中未提交的内容，再关闭。");
  kittest::settle(120);
  const auto path = kittest::renderToPng(controller->errorBar, std::string("failure-bar-notice") + (dark ? "-dark" : "-light"));
  // The notice's file needs only 1000 bytes, half the failure kinds' threshold.
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

// Test names end in light or dark instead of a parameter index.
INSTANTIATE_TEST_SUITE_P(Appearances, FailureScreenshots,
                         ::testing::Values(AppearanceChoice::light, AppearanceChoice::dark),
                         [](const auto& param) { return param.param == AppearanceChoice::dark ? "dark" : "light"; });

}  // namespace
}  // namespace mrf::test
