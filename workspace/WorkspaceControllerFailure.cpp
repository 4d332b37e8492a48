// The failure bar: failures and notices, the recovery actions, the recovery
// menu, and the reload after the page's web-content process ended.
#include "platform/Text.h"
#include "web/SiteNavigation.h"
#include "workspace/WorkspaceController.h"
#include "workspace/WorkspaceMenus.h"

#include <algorithm>

namespace mrf {

// The recovery-options menu, hung from the bar's ellipsis button.
struct FailureMenuHost {
  // The menu is built against the widget passed in, which showErrorMenu gives as the bar's
  // ellipsis button, under the "failure" tag; it lives as long as this host does.
  explicit FailureMenuHost(Gtk::Widget& parent) : menu(parent, "failure") {}
  WorkspaceMenu menu;
};

namespace {

// Upper bound, in graphemes, for a notice's text in showNotice, so a long message cannot stretch
// the bar; cutting by graphemes keeps combined characters whole.
constexpr std::size_t noticeLimit = 240;

}  // namespace

// Cancellations change nothing. Any other error clears the pending home navigation, records the
// failing address when it passes the secure check, and shows the bar with a two-line details text.
void WorkspaceController::failure(const PortableError& error, const std::optional<Url>& failingURL) {
  g_return_if_fail(isMainThread());
  if (SiteNavigation::isCancellation(error)) return;
  homeNavigationTarget.reset();
  if (failingURL) {
    // A URL that secureURL rejects leaves the earlier lastAttempt in place, so the details,
    // retryPage and openInBrowser keep the last accepted address.
    if (auto secure = SiteNavigation::secureURL(*failingURL)) lastAttempt = *secure;
  }
  // For domain "net" and code -2 the first line reads "net · -2"; the second line holds only
  // scheme, host and path, without query or fragment.
  std::string details = error.domain + " · " + std::to_string(error.code) + "\n";
  if (lastAttempt) {
    details.append(lastAttempt->scheme()).append("://").append(lastAttempt->host()).append(lastAttempt->path());
  } else {
    // With no recorded attempt, the second line holds only the separator.
    details.append("://");
  }
  showFailure(workspacefailure::classify(error), details);
}

void WorkspaceController::httpFailure(int status) {
  g_return_if_fail(isMainThread());
  // Statuses for which the mapping returns no kind are ignored; a mapped 404 shows with the
  // details "HTTP 404".
  if (auto kind = workspacefailure::http(status)) showFailure(*kind, "HTTP " + std::to_string(status));
}

void WorkspaceController::processTerminated() {
  g_return_if_fail(isMainThread());
  // Text in the search field counts as a draft only while the search bar is shown.
  const bool editorDraft = searchBar.get_visible() && !searchField.get_text().empty();
  const bool hasDraft = editorDraft || pageHasDraft;
  // processRecovery decides from the current time and the draft state whether a silent reload may
  // run; otherwise the bar takes over and automatic reloading stops.
  if (processRecovery.canReload(clock_->now(), hasDraft)) {
    browser->reload();
    return;
  }
  showFailure(WorkspaceFailure::page, "WebKit 内容进程中断；自动恢复已暂停。");
  // Written after showFailure, which sets the kind's generic guidance, so this text wins; it also
  // lands when a page failure was already recorded and showFailure returned early.
  errorGuidance.set_text(hasDraft ? "网页进程中断，已停止自动刷新。搜索编辑栏的草稿保留；网页内未提交内容可能无法恢复。准备好后可手动重试。"
                                  : "页面连续中断，已停止自动刷新。可手动重试，或在浏览器打开。");
}

void WorkspaceController::showFailure(WorkspaceFailure kind, const std::string& details) {
  g_return_if_fail(isMainThread());
  // 1. The same failure is already recorded; the page shows its own login prompt.
  if (currentFailure == kind) return;
  if (kind == WorkspaceFailure::login && pageLoginVisible) return;
  // 2.
  for (QuietButton* action : {&errorPrimary, openInBrowserButton_, &errorMore, dismissFailureButton_}) {
    // Undoes showNotice, which hides every action but dismiss; the two pointer members stay null
    // until buildFailureBar sets them.
    if (action) action->set_visible(true);
  }
  // 3.
  const std::string keyword = pendingSearchKeyword.value_or(session.keyword);
  // A pending keyword takes precedence over the session's; with neither, the query line is hidden.
  if (keyword.empty()) {
    errorQuery.set_visible(false);
  } else {
    errorQuery.set_text("当前搜索：" + keyword);
    // The label ellipsizes after two lines (set in buildFailureBar), so the tooltip carries the
    // whole keyword.
    errorQuery.set_tooltip_text(keyword);
    errorQuery.set_visible(true);
  }
  // 4.
  std::string primary = "重试";
  // These conditions mirror recoverPage's branches, so the title names the action the button runs;
  // change both together.
  if (kind == WorkspaceFailure::emptySearch) {
    primary = "编辑关键词";
  } else if (kind == WorkspaceFailure::unavailable && session.canReturn()) {
    primary = session.resultRequiresLogin ? "登录后查看结果" : "返回搜索结果";
  }
  errorPrimary.setTitle(primary);
  errorPrimary.setAccessibilityLabel(primary);
  // 5.
  currentFailure = kind;
  // Recording the kind before this is what makes a repeat of the same kind, and any later notice,
  // return early.
  errorTitle.set_text(std::string(workspacefailure::title(kind)));
  errorGuidance.set_text(std::string(workspacefailure::guidance(kind)));
  errorDetails.set_text(details);
  // Details start folded on each new failure; the recovery menu's toggle reveals them.
  errorDetails.set_visible(false);
  errorBar.set_visible(true);
  refresh();
}

void WorkspaceController::showNotice(const std::string& notice) {
  g_return_if_fail(isMainThread());
  if (currentFailure) return;  // a recorded failure keeps the bar, even when dismissed
  errorQuery.set_visible(false);
  errorTitle.set_text("页面提示");
  // A 300-grapheme message shows as its first 240 graphemes.
  errorGuidance.set_text(text::graphemePrefix(notice, noticeLimit));
  errorDetails.set_visible(false);
  // A notice offers only the last action: putting it away.
  for (QuietButton* action : {&errorPrimary, openInBrowserButton_, &errorMore}) {
    if (action) action->set_visible(false);
  }
  if (dismissFailureButton_) dismissFailureButton_->set_visible(true);
  errorBar.set_visible(true);
  refresh();
}

// --- Recovery ---

void WorkspaceController::recoverPage() {
  // Runs the action showFailure named on the primary button: the search editor for an empty
  // search, back to the results when the page is unavailable and the session can return, otherwise
  // a retry.
  g_return_if_fail(isMainThread());
  if (currentFailure == WorkspaceFailure::emptySearch) {
    showSearchEditor();
  } else if (currentFailure == WorkspaceFailure::unavailable && session.canReturn()) {
    returnToSearch();
  } else {
    retryPage();
  }
}

void WorkspaceController::retryPage() {
  g_return_if_fail(isMainThread());
  cancelSharedOpen();
  // The recorded address loads directly, with the workspace timeout, when it is the local home
  // page or passes the secure check; otherwise the view reloads whatever it holds.
  if (lastAttempt && (*lastAttempt == WorkspacePage::localHome() || SiteNavigation::secureURL(*lastAttempt))) {
    browser->load(*lastAttempt, workspaceLoadTimeout);
    return;
  }
  cancelSharedOpen();
  browser->reload();
}

void WorkspaceController::openInBrowser() {
  g_return_if_fail(isMainThread());
  // The failing address counts only while a recorded failure is on screen; a dismissed bar counts
  // as not visible.
  const bool failureVisible = currentFailure.has_value() && errorBar.get_visible();
  // externalURL chooses among the view's URL, the last attempt and the shared original; when it
  // yields nothing, the home URL opens.
  const Url target =
      SiteNavigation::externalURL(browser->url(), lastAttempt, failureVisible, sharedOriginalURL).value_or(home);
  cancelSharedOpen();
  // Without an opener callback nothing opens, though the shared open has already been cancelled.
  if (openExternal_) openExternal_(target);
}

void WorkspaceController::showErrorMenu() {
  g_return_if_fail(isMainThread());
  // Built on first use and reused; items and callbacks are replaced each time the menu opens.
  if (!failureMenu_) failureMenu_ = std::make_shared<FailureMenuHost>(errorMore);
  std::vector<WorkspaceMenuItem> items;
  items.push_back({.title = errorDetails.get_visible() ? "收起技术详情" : "查看技术详情", .identifier = "toggleDetails"});
  // The expand entry appears only in the small window, where expandWindow asks for the standard
  // mode.
  if (smallWindow) items.push_back({.title = "扩大窗口", .identifier = "expandWindow"});
  // GTK menus do not block: the choice runs whether or not the menu still shows.
  failureMenu_->menu.setItems("更多恢复选项", items, [alive = watch(), this](const std::string& id) {
    if (!alive.lock()) return;
    if (id == "toggleDetails") toggleDetails();
    if (id == "expandWindow") expandWindow();
  });
  failureMenu_->menu.onClosed = [alive = watch(), this] {
    if (!alive.lock()) return;
    // Cleared only if it still points at this popover, so a menu opened since keeps its record.
    if (failureMenu_ && activeMoreMenu == &failureMenu_->menu.popover()) activeMoreMenu = nullptr;
    menuEscape.end(clock_->uptime());
  };
  activeMoreMenu = &failureMenu_->menu.popover();
  // Paired with menuEscape.end in onClosed, which passes the uptime at closing.
  menuEscape.begin();
  // Under the whole button, as the More menu opens under its own.
  failureMenu_->menu.popup(
      Gdk::Rectangle(0, 0, std::max(1, errorMore.get_width()), std::max(1, errorMore.get_height())));
}

void WorkspaceController::toggleDetails() {
  g_return_if_fail(isMainThread());
  errorDetails.set_visible(!errorDetails.get_visible());
}

void WorkspaceController::dismissFailure() {
  g_return_if_fail(isMainThread());
  // Only the bar goes; the failure stays recorded, so notices stay away.
  errorBar.set_visible(false);
  refresh();
}

void WorkspaceController::expandWindow() {
  g_return_if_fail(isMainThread());
  // windowAction may be unset; then nothing happens.
  if (windowAction) windowAction("standard");
}

}  // namespace mrf
