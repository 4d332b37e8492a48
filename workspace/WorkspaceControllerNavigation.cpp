// Page tracking (the page's reports and the main view's navigation events),
// the navigation commands and the unsent-content guard before leaving a note.
#include <algorithm>

#include "mrf/BuildConfig.h"
#include "platform/Text.h"
#include "store/LocalStore.h"
#include "workspace/PageScripts.h"
#include "workspace/WorkspaceController.h"

namespace mrf {
namespace {

// Longest "url" a report may carry, in characters. A URL the view shows is
// ASCII, so a longer text in bytes is longer in characters too.
constexpr std::size_t reportURLLimit = 16384;
// Longest page title kept, counted in graphemes by text::graphemePrefix, so a title of 400
// graphemes is cut to its first 300 and a shorter one is kept whole.
constexpr std::size_t titleLimit = 300;

// Two absent URLs count as equal, one absent and one present never do, and two present URLs are
// compared with the Url type's own equality.
bool sameUrl(const std::optional<Url>& a, const std::optional<Url>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// A report's flag: the Boolean when present and Boolean, else false.
bool flag(const Json& report, const char* key) { return json::boolAt(report, key).value_or(false); }

// The report's "navigation" when it is a list of texts only.
std::optional<std::vector<std::string>> navigationList(const Json& report) {
  // A missing or non-list "navigation" gives nullopt, and so does a single non-text entry:
  // ["account", 1] is rejected whole rather than filtered down to ["account"].
  const Json* list = json::arrayAt(report, "navigation");
  if (!list) return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& entry : *list) {
    if (!entry.is_string()) return std::nullopt;
    entries.push_back(entry.get<std::string>());
  }
  return entries;
}

// The page that sent the report, when it is the page the view shows.
std::optional<Url> reportedURL(const Json& report, const std::optional<Url>& shown) {
  const auto text = json::stringAt(report, "url");
  // An absent url, or one longer than reportURLLimit, is dropped before parsing, so a
  // 20000-character text never reaches Url::parse.
  if (!text || text->size() > reportURLLimit) return std::nullopt;
  auto url = Url::parse(*text);
  // Only https pages on build::webHost pass; an http URL on the same host, or any other host,
  // yields nullopt.
  if (!url || url->scheme() != "https" || url->host() != build::webHost) return std::nullopt;
  // A report for a URL other than the one the view shows right now is dropped, and so is every
  // report while the view shows no URL.
  if (!shown || !(*shown == *url)) return std::nullopt;
  return url;
}

}  // namespace

// --- Page reports ---

void WorkspaceController::report(const Json& payload) {
  // Calls off the main thread are refused, and a payload that is not a JSON object is ignored
  // entirely.
  g_return_if_fail(isMainThread());
  if (!payload.is_object()) return;
  // 1. Only reports of the page shown count (this also drops late ones of a page left).
  const auto found = reportedURL(payload, browser->url());
  if (!found) return;
  const Url url = *found;
  // 2-3.
  const auto previousResult = session.resultURL;
  const bool noteVisible = flag(payload, "noteVisible");
  // visit() runs before every later step because those steps read session.page, session.keyword
  // and session.resultURL as they stand for this report.
  session.visit(url, json::numberAt(payload, "x"), json::numberAt(payload, "y"), json::stringAt(payload, "aiQuestion"),
                noteVisible);
  // 4-5.
  pageTitle = text::graphemePrefix(json::stringAt(payload, "title").value_or(""), titleLimit);
  navigationSelected = json::stringAt(payload, "navigationSelected");
  // 6.
  if (openAccountOnHome && session.page == WorkspacePage::home) {
    // A pending request to open the account entry is acted on only on the home page, and only once
    // the page lists "account" in its navigation; the flag is cleared before the command is sent,
    // so it goes out at most once.
    if (const auto entries = navigationList(payload);
        entries && std::find(entries->begin(), entries->end(), "account") != entries->end()) {
      openAccountOnHome = false;
      if (send) send(Json{{"command", {{"name", "navigate"}, {"entry", "account"}}}});
    }
  }
  // 7.
  authenticated = flag(payload, "authenticated");
  // 8.
  if (session.page == WorkspacePage::results) {
    // The requested search has arrived when the results page shows the same keyword, so the
    // pending keyword is dropped; a different keyword leaves it pending.
    if (pendingSearchKeyword == std::optional<std::string>(session.keyword)) pendingSearchKeyword.reset();
    resultItem = browser->currentHistoryItem();
    // A saved restoration belongs to one result URL: if this report moved the session to another
    // results URL, the restoration is discarded instead of being replayed on the wrong page.
    if (!sameUrl(session.resultURL, previousResult)) restoration.reset();
    if (restoration) {
      const auto target = json::stringAt(*restoration, "url");
      // The saved command is replayed only when its own "url" text exactly matches this page's URL
      // text, and it is then cleared so that it runs once.
      if (target && *target == url.toString()) {
        if (send) send(Json{{"command", *restoration}});
        restoration.reset();
      }
    }
  }
  // 9.
  if (const auto dark = json::boolAt(payload, "dark"); dark && theme) theme(*dark);
  // 10-11.
  pageHasDraft = flag(payload, "hasDraft");
  pageLoginVisible = flag(payload, "loginRequired");
  // Find is dismissed on every page except a note, and also on a note that is showing a login.
  if (session.page != WorkspacePage::note || pageLoginVisible) dismissFind(false);
  // 12.
  imageFilterAvailable = flag(payload, "imageFilterAvailable");
  const auto mediaKind = json::stringAt(payload, "mediaKind");
  // Only "image" and "video" are kept as the media kind; any other text, or a missing value,
  // clears it.
  pageMediaKind = mediaKind && (*mediaKind == "image" || *mediaKind == "video") ? mediaKind : std::nullopt;
  inlineVideoDownload = flag(payload, "inlineVideoDownload");
  inlineNoteFooter = flag(payload, "inlineNoteFooter");
  // 13-14.
  const auto business = workspacefailure::business(json::stringAt(payload, "businessFailure"));
  // A login failure reported by the page counts as a results login requirement, just as a visible
  // login does.
  session.updateResultAccess(pageLoginVisible || business == WorkspaceFailure::login, authenticated);
  // 15. Failures the page itself reports.
  const bool pageFailureShown = currentFailure && reportedBusinessFailure && *currentFailure == *reportedBusinessFailure;
  if (pageLoginVisible) {
    // While the page shows a login, only a login failure or a page-reported failure is hidden; any
    // other failure stays on screen.
    if (currentFailure == WorkspaceFailure::login || pageFailureShown) {
      currentFailure.reset();
      reportedBusinessFailure.reset();
      errorBar.set_visible(false);
    }
  } else if (!business) {
    // A report with no business failure clears only a failure that came from the page.
    if (pageFailureShown) {
      currentFailure.reset();
      reportedBusinessFailure.reset();
      errorBar.set_visible(false);
    }
  } else {
    // A new business failure records this URL as the last attempt and remembers that the page
    // reported it, so a later calm report can clear it again.
    lastAttempt = url;
    reportedBusinessFailure = business;
    showFailure(*business, "来源：小红书页面提示");
  }
  // 16. The shared note again, once the login it met is done.
  if (auto target = sharedReturn.observe(url, pageLoginVisible, authenticated, noteVisible, clock_->now())) {
    // sharedReturn decides, from the login state, note visibility and current time, whether the
    // shared note should load again; when it returns a target, that target is loaded with the
    // workspace timeout.
    browser->load(*target, workspaceLoadTimeout);
  }
  // 17. The presentation: the report without its scroll offsets, plus our flags.
  Json presentation = payload;
  // Dropping x and y means that scrolling alone yields the same canonical bytes, so the comparison
  // below skips the refresh.
  presentation.erase("x");
  presentation.erase("y");
  presentation["nativeSessionActive"] = sessionActive();
  presentation["nativeCanReturn"] = session.canReturn();
  presentation["nativeBack"] = browser->canGoBack();
  presentation["nativeForward"] = browser->canGoForward();
  const auto bytes = json::tryCanonical(presentation);
  // If canonicalisation fails, bytes is empty and the report never counts as a repeat, so refresh
  // runs every time.
  if (bytes && lastReportPresentation && *bytes == *lastReportPresentation) return;
  // 18.
  const bool moveFocus = !lastReportPresentation && session.canReturn() && session.resultRequiresLogin &&
                         !pageLoginVisible && !searchPage.get_visible() && WorkspacePage::isSearchLoginReturn(url);
  // 19-20.
  lastReportPresentation = bytes;
  if (send) send(Json{{"sessionActive", sessionActive()}});
  refresh();
  // 21. Back from a login that the results needed: the keyword button is next.
  if (moveFocus) {
    // moveFocus was computed before lastReportPresentation was overwritten, so it holds only for
    // the first changed report after navigationStarted cleared it; focus leaves the web view only
    // when the window is active and the focus lies in the view, and focus on any other control is
    // left where it is.
    auto* window = dynamic_cast<Gtk::Window*>(browser->widget().get_root());
    auto* focus = window ? window->get_focus() : nullptr;
    if (window && window->is_active() && focus && (focus == &browser->widget() || focus->is_ancestor(browser->widget()))) {
      contextButton.grab_focus();
    }
  }
  // A search-focus request waits for the results page; on any other page it stays set for a later
  // report or for navigationFinished.
  if (focusAfterNavigation && session.page == WorkspacePage::results) {
    focusAfterNavigation = false;
    focusSearch();
  }
}

// --- Navigation events ---

void WorkspaceController::navigationRequested(const Url& url, bool userInitiated) {
  g_return_if_fail(isMainThread());
  // Only a user-started navigation cancels a shared-note open that is still under way; navigations
  // the page starts on its own leave it running.
  if (userInitiated && sharedTask) cancelSharedOpen();
  // A home target that differs from this URL is forgotten, so openHome's duplicate check no longer
  // blocks a new home request.
  if (homeNavigationTarget && !(*homeNavigationTarget == url)) homeNavigationTarget.reset();
  lastAttempt = url;
}

void WorkspaceController::navigationStarted(const std::optional<Url>& url) {
  g_return_if_fail(isMainThread());
  // Leaving for any page other than home cancels the pending account open; a started navigation
  // with no URL leaves the request in place.
  if (url && WorkspacePage::detect(*url) != WorkspacePage::home) openAccountOnHome = false;
  inlineNoteFooter = false;
  pendingNoteExit.reset();
  navigationSelected.reset();
  // Clearing the stored presentation guarantees that the new page's first report refreshes the UI
  // and can move focus.
  lastReportPresentation.reset();
  // A lastAttempt already recorded by navigationRequested is kept; only when none exists does the
  // started URL take its place.
  if (!lastAttempt) lastAttempt = url;
  dismissFind(false);
  findID += 1;
  currentFailure.reset();
  reportedBusinessFailure.reset();
  errorBar.set_visible(false);
  // refresh runs here only when the login flag actually changes from true to false.
  if (pageLoginVisible) {
    pageLoginVisible = false;
    refresh();
  }
}

void WorkspaceController::navigationCommitted() {
  g_return_if_fail(isMainThread());
  const auto current = browser->url();
  // Only the local home page is handled here; for it, the per-page flags that reports normally set
  // are reset to their empty values directly.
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
  // Any finished navigation ends the home-navigation guard, so openHome can start another
  // navigation to the same target.
  homeNavigationTarget.reset();
  if (const auto current = browser->url()) {
    session.visit(*current, std::nullopt, std::nullopt, std::nullopt, false);
    if (session.page == WorkspacePage::results && pendingSearchKeyword == std::optional<std::string>(session.keyword)) {
      pendingSearchKeyword.reset();
    }
  }
  // Unlike report(), which first matches the restoration's url, this path sends any restoration
  // still held without checking it.
  if (restoration) {
    if (send) send(Json{{"command", *restoration}});
    restoration.reset();
  }
  // The sidebar state and the session flag are sent again after every finished load.
  if (send) send(Json{{"command", {{"name", "sidebar"}, {"collapsed", collapsed}}}, {"sessionActive", sessionActive()}});
  if (focusAfterNavigation) {
    focusAfterNavigation = false;
    focusSearch();
  }
  // preferencesChanged may in turn leave the local home page through openHome(true).
  preferencesChanged();
}

// --- Commands ---

void WorkspaceController::back() {
  g_return_if_fail(isMainThread());
  // The checks run in order: the search editor first, then an open note, then history, and each
  // earlier case returns without touching history.
  if (searchPage.get_visible()) {
    closeSearch();
    return;
  }
  if (session.page == WorkspacePage::note) {
    closeCurrentNote();
    return;
  }
  // Going back through history abandons shared-note handling: an open still under way is cancelled
  // and the pending return after login is forgotten.
  cancelSharedOpen();
  sharedReturn.clear();
  if (browser->canGoBack()) browser->goBack();
}

void WorkspaceController::forward() {
  g_return_if_fail(isMainThread());
  // Does nothing while the search editor is open or when there is no forward entry, so the
  // shared-note state is kept in those cases.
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
  // Ignored while the search editor is open or a load is running, so repeated presses never
  // restart a load that is already in progress.
  if (searchPage.get_visible() || browser->isLoading()) return;
  reload();
}

void WorkspaceController::scrollToTop() {
  g_return_if_fail(isMainThread());
  if (searchPage.get_visible()) return;
  if (send) send(Json{{"command", {{"name", "scrollToTop"}}}});
}

void WorkspaceController::closeCurrentNote() {
  g_return_if_fail(isMainThread());
  // The page cannot close it: leave the note ourselves.
  closeNoteInPage("请先处理笔记中未提交的内容，再关闭。", [alive = watch(), this] {
    if (!alive.lock()) return;
    // This fallback runs only when the page neither takes the close itself nor blocks it: it
    // returns to the results if the session can, otherwise steps back in history, and otherwise
    // goes home.
    if (session.canReturn()) {
      returnToSearch();
    } else if (browser->canGoBack()) {
      browser->goBack();
    } else {
      goHome();
    }
  });
}

void WorkspaceController::closeNoteInPage(const std::string& blocked, std::function<void()> otherwise) {
  // The shown URL is captured so that an answer arriving after another navigation, or after
  // leaving the note, is ignored.
  const auto shown = browser->url();
  browser->callAsyncFunction(pagescript::closeNote, Json::object(),
                             [alive = watch(), this, shown, blocked, otherwise = std::move(otherwise)](const ScriptResult& answer) {
                               if (!alive.lock()) return;
                               // Only for the note that was asked about.
                               if (!sameUrl(browser->url(), shown) || session.page != WorkspacePage::note) return;
                               // A failed call, an answer that is not text, or any text other than
                               // "requested" or "blocked" all fall through to the fallback.
                               if (answer.ok() && answer.value.is_string()) {
                                 const auto said = answer.value.get<std::string>();
                                 if (said == "requested") return;  // the page closes it itself
                                 if (said == "blocked") {
                                   showNotice(blocked);
                                   return;
                                 }
                               }
                               otherwise();
                             });
}

void WorkspaceController::preferencesChanged() {
  g_return_if_fail(isMainThread());
  refresh();
  const auto current = browser->url();
  // When the local home is shown, no home navigation is pending and the preferences no longer
  // favour the local home, the view moves to the web home in browsing mode.
  if (current && *current == WorkspacePage::localHome() && !homeNavigationTarget && !prefersLocalHome()) {
    openHome(true);
  }
}

// True only when the sidebar is collapsed, the stored "enabled", "applyOnHome" and "hideHomeFeed"
// are all true, and "pausedUntil" has passed; a store exception counts as false.
bool WorkspaceController::prefersLocalHome() const {
  if (!collapsed) return false;
  Json answer;
  try {
    answer = store->get(Json{{"enabled", true}, {"pausedUntil", 0}, {"applyOnHome", true}, {"hideHomeFeed", true}});
  } catch (const std::exception&) {
    return false;
  }
  for (const char* key : {"enabled", "applyOnHome", "hideHomeFeed"}) {
    // Each key must be exactly the Boolean true; a missing key or a value that is not a Boolean
    // gives false.
    if (json::boolAt(answer, key) != std::optional<bool>(true)) return false;
  }
  const double pausedUntil = json::numberAt(answer, "pausedUntil").value_or(0);
  // pausedUntil is compared with now() times 1000: with now() at 1000, the bound is 1000000, so a
  // pausedUntil of 999999 has passed and 1000001 has not.
  return pausedUntil <= clock_->now() * 1000;
}

void WorkspaceController::leaveNoteIfSafe(std::function<void()> action) {
  g_return_if_fail(isMainThread());
  // Off a note, the action runs at once and synchronously.
  if (session.page != WorkspacePage::note) {
    action();
    return;
  }
  // A request made while another check is pending is dropped rather than queued, and its action
  // never runs.
  if (pendingNoteExit) return;  // a check is under way
  const std::string token = makeUUID();
  const auto url = browser->url();
  const std::string title = pageTitle;
  // The editor state, URL and title are captured here so the answer can confirm that nothing
  // changed while the check was in flight.
  const bool editorClosed = !searchPage.get_visible();
  pendingNoteExit = token;
  browser->callAsyncFunction(
      pagescript::noteHasDraft, Json::object(),
      [alive = watch(), this, token, url, title, editorClosed, action = std::move(action)](const ScriptResult& result) {
        // A newer or cleared token means this answer is stale, so it is ignored without touching
        // the pending state.
        if (!alive.lock() || pendingNoteExit != std::optional<std::string>(token)) return;
        pendingNoteExit.reset();
        // If the URL, the note page, the title or the editor's visibility changed meanwhile, the
        // action is dropped without any notice.
        if (!sameUrl(browser->url(), url) || session.page != WorkspacePage::note || pageTitle != title ||
            searchPage.get_visible() == editorClosed) {
          return;
        }
        // When the page cannot answer with a Boolean, the hasDraft flag from the last report
        // decides instead.
        const bool hasDraft = result.ok() && result.value.is_boolean() ? result.value.get<bool>() : pageHasDraft;
        if (!hasDraft) {
          action();
          return;
        }
        const std::string unsent = "笔记里还有未提交的内容。处理后再返回结果或结束搜索。";
        // With no failure on screen, the warning appears as a notice; otherwise it replaces the
        // error bar's guidance text and shows the bar.
        if (!currentFailure) {
          showNotice(unsent);
        } else {
          errorGuidance.set_text(unsent);
          errorBar.set_visible(true);
          refresh();
        }
      });
}

void WorkspaceController::openHome(bool browsing) {
  g_return_if_fail(isMainThread());
  // Browsing always targets the web home; otherwise the local home is chosen only when it is
  // preferred and no account open is waiting.
  const Url target = !browsing && !openAccountOnHome && prefersLocalHome() ? WorkspacePage::localHome() : home;
  // A repeated request for the target already being loaded is ignored before any state is reset.
  if (homeNavigationTarget && *homeNavigationTarget == target) return;  // already under way
  // Both flags are read before the resets below clear the state they depend on.
  const bool wasNote = session.page == WorkspacePage::note;
  const bool wasSearching = pendingSearchKeyword.has_value();
  cancelSharedOpen();
  sharedReturn.clear();
  sharedOriginalURL.reset();
  pendingSearchKeyword.reset();
  restoration.reset();
  focusAfterNavigation = false;
  requestedFocus = false;
  closeSearch();
  if (findBar.get_visible()) dismissFind(true);
  closePopovers(false);

  const auto current = browser->url();
  // Already on the target with no search, failure or account open pending: a plain page only has
  // its load stopped, while a note shown over it is closed through the page.
  if (current && *current == target && !wasSearching && !currentFailure && !openAccountOnHome) {
    if (!wasNote) {
      if (browser->isLoading()) browser->stopLoading();
      return;
    }
    // A note shown over the home page: the page closes it.
    closeNoteInPage("请先处理笔记中未提交的内容。", [alive = watch(), this, target] {
      // The controller may be gone by the time the page answers, so the weak watch is checked
      // first.
      if (alive.lock()) navigateHome(target, false);
    });
    return;
  }
  // History is reused only when no failure is shown and no account open is pending; otherwise a
  // fresh load is forced.
  navigateHome(target, !currentFailure && !openAccountOnHome);
}

void WorkspaceController::navigateHome(const Url& url, bool reuseHistory) {
  g_return_if_fail(isMainThread());
  // The target is recorded first, so duplicate openHome calls are ignored until
  // navigationFinished, or a navigation request to a different URL, clears it.
  homeNavigationTarget = url;
  pauseMediaPlayback();
  if (reuseHistory) {
    // Back entries are searched before forward ones, and the first entry with the same URL is
    // revisited instead of loading the page again.
    for (const auto& list : {browser->backList(), browser->forwardList()}) {
      for (const auto& item : list) {
        if (item && sameUrl(item->url(), url)) {
          browser->goTo(*item);
          return;
        }
      }
    }
  }
  browser->load(url, workspaceLoadTimeout);
}

}  // namespace mrf
