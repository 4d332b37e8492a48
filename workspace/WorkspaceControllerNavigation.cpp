// Navigation commands and the unsent-content guard before leaving a note.
#include "store/LocalStore.h"
#include "workspace/WorkspaceController.h"

namespace mrf {

void WorkspaceController::navigationRequested(const Url& url, bool userInitiated) {
  g_return_if_fail(isMainThread());
  if (userInitiated && sharedOpen.link) cancelSharedOpen();
  if (homeNavigationTarget && !(*homeNavigationTarget == url)) homeNavigationTarget.reset();
  lastAttempt = url;
}

void WorkspaceController::navigationStarted(const std::optional<Url>& url) {
  g_return_if_fail(isMainThread());
  if (url && WorkspacePage::detect(*url) != WorkspacePage::home) openAccountOnHome = false;
  inlineNoteFooter = false;
  pendingNoteExit.reset();
  navigationSelected.reset();
  lastReportPresentation.reset();
  if (!lastAttempt) lastAttempt = url;
  closeFind();
  findID += 1;
  currentFailure.reset();
  reportedBusinessFailure.reset();
  errorBar.set_visible(false);
  if (pageLoginVisible) {
    pageLoginVisible = false;
    refresh();
  }
}

void WorkspaceController::navigationCommitted() {
  g_return_if_fail(isMainThread());
  const auto current = browser->url();
  if (!current || !(*current == WorkspacePage::localHome())) return;
  session.visit(*current, std::nullopt, std::nullopt, std::nullopt, false);
  navigationSelected.reset();
  pageLoginVisible = false;
  pageHasDraft = false;
  inlineNoteFooter = false;
  pageMediaKind.reset();
  inlineVideoDownload = false;
  imageFilterAvailable = false;
  refresh();
}

void WorkspaceController::navigationFinished() {
  g_return_if_fail(isMainThread());
  homeNavigationTarget.reset();
  if (const auto current = browser->url()) {
    session.visit(*current, std::nullopt, std::nullopt, std::nullopt, false);
    if (session.page == WorkspacePage::results && pendingSearchKeyword == std::optional<std::string>(session.keyword)) {
      pendingSearchKeyword.reset();
    }
  }
  if (restoration) {
    if (send) send(Json{{"command", *restoration}});
    restoration.reset();
  }
  if (send) send(Json{{"command", {{"name", "sidebar"}, {"collapsed", collapsed}}}, {"sessionActive", sessionActive()}});
  preferencesChanged();
}

bool WorkspaceController::hasUnsubmittedContent() const {
  if (pageHasDraft) return true;
  // The editor's field counts while the search bar shows.
  return searchBar.get_visible() && !searchField.get_text().empty();
}

void WorkspaceController::back() {
  g_return_if_fail(isMainThread());
  if (searchPage.get_visible()) {
    closeSearch();
    return;
  }
  cancelSharedOpen();
  sharedReturn.clear();
  if (browser->canGoBack()) browser->goBack();
}

void WorkspaceController::forward() {
  g_return_if_fail(isMainThread());
  if (searchPage.get_visible() || !browser->canGoForward()) return;
  cancelSharedOpen();
  sharedReturn.clear();
  browser->goForward();
}

void WorkspaceController::reload() {
  g_return_if_fail(isMainThread());
  cancelSharedOpen();
  browser->reload();
}

void WorkspaceController::refreshRecommendations() {
  g_return_if_fail(isMainThread());
  if (searchPage.get_visible() || browser->isLoading()) return;
  reload();
}

void WorkspaceController::scrollToTop() {
  g_return_if_fail(isMainThread());
  if (searchPage.get_visible()) return;
  if (send) send(Json{{"command", {{"name", "scrollToTop"}}}});
}

void WorkspaceController::preferencesChanged() {
  g_return_if_fail(isMainThread());
  refresh();
  const auto current = browser->url();
  if (current && *current == WorkspacePage::localHome() && !homeNavigationTarget && !prefersLocalHome()) {
    openHome(true);
  }
}

bool WorkspaceController::prefersLocalHome() const {
  if (!collapsed) return false;
  Json answer;
  try {
    answer = store->get(Json{{"enabled", true}, {"pausedUntil", 0}, {"applyOnHome", true}, {"hideHomeFeed", true}});
  } catch (const std::exception&) {
    return false;
  }
  for (const char* key : {"enabled", "applyOnHome", "hideHomeFeed"}) {
    if (json::boolAt(answer, key) != std::optional<bool>(true)) return false;
  }
  const double pausedUntil = json::numberAt(answer, "pausedUntil").value_or(0);
  return pausedUntil <= clock_->now() * 1000;
}

void WorkspaceController::leaveNoteIfSafe(std::function<void()> action) {
  g_return_if_fail(isMainThread());
  if (session.page != WorkspacePage::note) {
    action();
    return;
  }
  if (pendingNoteExit) return;  // a check is under way
  const std::string token = makeUUID();
  const auto url = browser->url();
  const std::string title = pageTitle;
  const bool editorClosed = !searchPage.get_visible();
  pendingNoteExit = token;
  browser->callAsyncFunction(
      "return window.__mrfMacBrowsing?.noteHasDraft?.() ?? null;", Json::object(),
      [alive = watch(), this, token, url, title, editorClosed, action = std::move(action)](const ScriptResult& result) {
        if (!alive.lock() || pendingNoteExit != std::optional<std::string>(token)) return;
        pendingNoteExit.reset();
        const auto now = browser->url();
        const bool sameUrl = now.has_value() == url.has_value() && (!now || *now == *url);
        if (!sameUrl || session.page != WorkspacePage::note || pageTitle != title ||
            searchPage.get_visible() == editorClosed) {
          return;
        }
        const bool hasDraft = result.ok() && result.value.is_boolean() ? result.value.get<bool>() : pageHasDraft;
        if (!hasDraft) action();
      });
}

void WorkspaceController::openHome(bool browsing) {
  g_return_if_fail(isMainThread());
  const Url target = !browsing && !openAccountOnHome && prefersLocalHome() ? WorkspacePage::localHome() : home;
  if (homeNavigationTarget && *homeNavigationTarget == target) return;
  cancelSharedOpen();
  sharedReturn.clear();
  sharedOriginalURL.reset();
  pendingSearchKeyword.reset();
  restoration.reset();
  focusAfterNavigation = false;
  requestedFocus = false;
  closeSearch();
  closePopovers(false);
  homeNavigationTarget = target;
  browser->load(target, workspaceLoadTimeout);
}

}  // namespace mrf
