// Bringing every native control in line with the session and the page, the
// bottom navigation and its entries, and the sidebar toggle.
#include <algorithm>
#include <cmath>

#include "mrf/BuildConfig.h"
#include "store/LocalStore.h"
#include "web/BrowsingNavigation.h"
#include "workspace/WorkspaceController.h"

namespace mrf {
namespace {

// Brings every native control into line with the session, the current page and the focus mode
// stored in the local store, and handles the bottom navigation and the sidebar toggle. refresh
// recomputes the whole state each time it runs. refreshSoon merges many requests into one refresh
// on the next idle turn, and schedulePauseTimer re-runs refresh when a focus pause runs out.
// refreshFooter caches the last footer presentation so it restyles the entries only when that
// presentation changes. activateFooter first asks the page script to switch entries and uses
// navigateFooterFallback only when the script declines or fails.
void setImage(QuietButton& button, const std::string& symbol) { button.setImage(QuietUI::symbol(symbol, 15)); }

// The search resumes at the erase position, so it never looks back before that point. For example,
// removing "ab" from "aabb" leaves "ab", because the new match starts before the position where
// the search resumes.
std::string removeAll(std::string text, const std::string& part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

// Two empty optionals count as the same; an empty one never matches a set one.
bool sameUrl(const std::optional<Url>& a, const std::optional<Url>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

}  // namespace

// Missing keys, wrong types or a failed read fall back to enabled with no pause. pausedUntil is
// output through the reference and is 0 unless the store holds a finite number.
FocusMode WorkspaceController::currentFocusMode(double& pausedUntil) const {
  Json answer = Json::object();
  try {
    answer = store->get(Json{{"enabled", true}, {"pausedUntil", 0}});
  } catch (const std::exception&) {
    answer = Json::object();  // a read error counts as an empty answer
  }
  bool enabled = true;
  pausedUntil = 0;
  if (answer.is_object()) {
    // Only an explicit boolean false disables focus mode; any other value leaves it enabled.
    if (auto it = answer.find("enabled"); it != answer.end() && it->is_boolean() && !it->get<bool>()) enabled = false;
    if (auto value = json::numberAt(answer, "pausedUntil"); value && std::isfinite(*value)) pausedUntil = *value;
  }
  // The clock reports seconds and pausedUntil is in milliseconds, so now is scaled by 1000 before
  // the two are compared.
  return focusmode::make(enabled, pausedUntil, clock_->now() * 1000);
}

void WorkspaceController::refresh() {
  // Every widget update below must happen on the main thread; on any other thread the call does
  // nothing.
  g_return_if_fail(isMainThread());
  // 1. Values computed first.
  const bool editorOpen = searchPage.get_visible();
  // The open editor hides the page, so a note counts as shown only while the editor is closed.
  const bool noteShown = !editorOpen && session.page == WorkspacePage::note;
  // In a small window, the back button of a returnable note leads to the results. The separate
  // results button is then hidden below.
  const bool closeToResults = smallWindow && noteShown && session.canReturn() && !pageLoginVisible;
  double pausedUntil = 0;
  const FocusMode mode = currentFocusMode(pausedUntil);
  const bool focusActive = mode == FocusMode::active;
  const bool sessionRunning = session.active && !session.ended;

  // 2. Back buttons.
  for (const char* name : {"back", "miniBack"}) {
    auto found = buttons.find(name);
    if (found == buttons.end() || !found->second) continue;
    QuietButton& back = *found->second;
    std::string symbol = "chevron.backward";
    std::string tip = "后退";
    bool inverts = false;
    if (editorOpen) {
      tip = "关闭搜索，返回原页面";
    } else if (noteShown && closeToResults) {
      symbol = "xmark";
      tip = session.resultRequiresLogin ? "登录后查看结果" : "返回搜索结果";
      inverts = true;
    } else if (noteShown) {
      symbol = "xmark";
      tip = "关闭当前笔记";
      inverts = true;
    }
    setImage(back, symbol);
    back.setToolTip(tip);
    back.setAccessibilityLabel(tip);
    back.setInvertsOnHover(inverts);
    // The button stays enabled whenever there is an editor or a note to close, even if the web
    // history is empty.
    back.setEnabled(editorOpen || noteShown || browser->canGoBack());
  }

  // Pin.
  if (auto found = buttons.find("pin"); found != buttons.end() && found->second) {
    QuietButton& pin = *found->second;
    pin.setOn(pinned);
    setImage(pin, pinned ? "pin.fill" : "pin");
    pin.setContentTintColor(pinned ? QuietUI::red() : QuietPalette::label());
    pin.setAccessibilityLabel(pinned ? "取消窗口置顶" : "窗口置顶");
    pin.setAccessibilityValue(Glib::ustring(pinned ? "已置顶" : "未置顶"));
    pin.setToolTip(pinned ? "已置顶 · 点击取消" : "将小窗置于前面");
  }

  // Forward.
  if (auto found = buttons.find("forward"); found != buttons.end() && found->second) {
    found->second->setEnabled(!editorOpen && browser->canGoForward());
  }

  refreshSearchProgress();

  // Footer.
  refreshFooter(mode, editorOpen, noteShown);

  // Context dock.
  const WorkspacePage page = session.page;
  // The dock is hidden on notes and results, under the login overlay, while the error bar shows a
  // failure, and on the home page in active focus.
  contextDock.set_visible(!editorOpen && page != WorkspacePage::note && page != WorkspacePage::results &&
                          !pageLoginVisible && (!currentFailure || !errorBar.get_visible()) &&
                          !(page == WorkspacePage::home && focusActive));

  // Video download.
  videoDownloadButton.set_visible(page == WorkspacePage::note && pageMediaKind == std::optional<std::string>("video") &&
                                  !editorOpen && !inlineVideoDownload && !pageLoginVisible &&
                                  !downloadBanner.get_visible());
  // Disabled while a download runs or the page loads; the title shows the busy state.
  videoDownloadButton.setEnabled(!downloadBusy && !browser->isLoading());
  videoDownloadButton.setTitle(downloadBusy ? "下载中…" : "下载视频");

  // Floating buttons.
  const bool floatingEnabled = !editorOpen && !browser->isLoading();
  topButton.setEnabled(floatingEnabled);
  recommendButton.setEnabled(floatingEnabled);
  recommendButton.setToolTip(page == WorkspacePage::home ? "更新推荐，回到顶部" : "刷新当前页面");
  recommendButton.setAccessibilityLabel("刷新当前页面");

  // Home.
  if (auto found = buttons.find("home"); found != buttons.end() && found->second) {
    const char* tip = focusActive ? "搜索首页" : "推荐首页";
    found->second->setToolTip(tip);
    found->second->setAccessibilityLabel(tip);
  }

  // Focus button.
  const std::string status(focusmode::statusTitle(mode));
  // A small window shows only the icon, so the status text survives in the label and tooltip.
  focusButton.setTitle(smallWindow ? "" : status);
  focusButton.setAccessibilityLabel("专注控制：" + status);
  focusButton.setToolTip(status + " · 打开专注控制");
  setImage(focusButton, mode == FocusMode::active ? "viewfinder" : mode == FocusMode::paused ? "pause.circle" : "circle.dashed");
  focusButton.setImagePosition(smallWindow ? QuietImagePosition::imageOnly : QuietImagePosition::imageLeading);

  // Context button.
  std::string title;
  if (editorOpen) {
    title = "搜索";
  } else if (page == WorkspacePage::ai && !session.aiQuestion.empty()) {
    title = session.aiQuestion;
  } else if (page == WorkspacePage::note && session.keyword.empty()) {
    // The fixed site suffix is removed from the page title so only the note's own title is shown.
    title = pageTitle.empty() ? "分享笔记" : removeAll(pageTitle, " - 小红书");
  } else if (sessionRunning) {
    title = session.keyword.empty() ? "当前搜索" : session.keyword;
  } else {
    title = focusActive ? "专注搜索" : "搜索";
  }
  const std::string label = sessionRunning ? "编辑搜索：" + title : "打开搜索";
  contextButton.setTitle(title);
  contextButton.setAccessibilityLabel(label);
  contextButton.setToolTip(label + "（Ctrl+L）");
  contextButton.setTitleLineBreakMode(smallWindow ? QuietLineBreakMode::byTruncatingMiddle
                                                  : QuietLineBreakMode::byTruncatingTail);
  // In a small window with a running search, the magnifier is dropped to give the keyword more
  // room.
  if (smallWindow && sessionRunning) {
    contextButton.setImage({});
    contextButton.setImagePosition(QuietImagePosition::noImage);
  } else {
    contextButton.setImage(QuietUI::symbol("magnifyingglass", 15));
    contextButton.setImagePosition(QuietImagePosition::imageLeading);
  }
  contextButton.setShowsSearchBackground(!editorOpen);

  contextSeparator.set_visible(false);

  // Results button.
  const bool canReturn = session.canReturn();
  // Hidden whenever the back button already returns to the results, so the two never offer the
  // same action.
  contextPage.set_visible(!closeToResults && !editorOpen && canReturn && !pageLoginVisible);
  // The image changes only when a return is possible; otherwise the button keeps its old image
  // while it is disabled.
  if (canReturn) setImage(contextPage, session.resultRequiresLogin ? "person.crop.circle" : "arrow.turn.up.left");
  contextPage.setTitle("");
  contextPage.setImagePosition(QuietImagePosition::imageOnly);
  contextPage.setEnabled(canReturn);
  const char* returnTip = session.resultRequiresLogin ? "登录后查看结果" : "返回搜索结果";
  contextPage.setToolTip(returnTip);
  contextPage.setAccessibilityLabel(returnTip);

  contextTrail.set_tooltip_text(page == WorkspacePage::note ? title + " / " + pageTitle : title);

  // Pause timer.
  schedulePauseTimer(mode, pausedUntil);

  // The observer runs last, so it sees the finished state. It is not called after shutdown.
  if (stateChanged_ && !shutDown_) stateChanged_();
}

// Any number of calls before the next idle turn produce a single refresh; the weak watch drops the
// call if the controller is gone.
void WorkspaceController::refreshSoon() {
  g_return_if_fail(isMainThread());
  if (refreshQueued_ || shutDown_) return;
  refreshQueued_ = true;
  Glib::signal_idle().connect_once([alive = watch(), this] {
    if (!alive.lock()) return;
    // The flag is cleared before refresh runs, so a refreshSoon made during that refresh queues a
    // fresh pass instead of being lost.
    refreshQueued_ = false;
    if (!shutDown_) refresh();
  });
}

void WorkspaceController::schedulePauseTimer(FocusMode mode, double pausedUntil) {
  // A deadline of 0 means "not paused". A changed deadline invalidates the old timer so it never
  // fires for a stale pause.
  const double deadline = mode == FocusMode::paused ? pausedUntil : 0;
  if (deadline != lastPauseDeadline) {
    if (pauseTimer) pauseTimer->invalidate();
    pauseTimer.reset();
    lastPauseDeadline = deadline;
  }
  // A controller that was shut down arms no new timer: nothing may call back
  // into it while the shell replaces it.
  if (mode == FocusMode::paused && !shutDown_ && (!pauseTimer || !pauseTimer->isValid())) {
    // The delay is in seconds and includes a 0.1 s margin, so the pause has ended when refresh
    // runs. Example: pausedUntil 10000 ms at now 8 s gives 10 − 8 + 0.1 = 2.1 s; a deadline
    // already past waits the 0.1 s minimum.
    const double delay = std::max(deadline / 1000 - clock_->now() + 0.1, 0.1);
    pauseTimer = clock_->schedule(delay, weakly(&WorkspaceController::refresh));
  }
}

// Visibility is updated on every call; entry styling and placement change only when the
// presentation differs from the cached one.
void WorkspaceController::refreshFooter(FocusMode mode, bool editorOpen, bool noteShown) {
  FooterPresentation next;
  next.focused = mode == FocusMode::active;
  // Entries show only icons in a small window, except in active focus, which uses the tab style
  // instead.
  next.iconOnly = smallWindow && mode != FocusMode::active;
  // With the editor open no entry is selected; pages other than home and AI keep the last
  // navigation selection.
  if (!editorOpen) {
    if (session.page == WorkspacePage::home) {
      next.selection = "home";
    } else if (session.page == WorkspacePage::ai) {
      next.selection = "ai";
    } else {
      next.selection = navigationSelected;
    }
  }
  const bool ownNoteFooter = noteShown && inlineNoteFooter;
  footer.set_visible(!(ownNoteFooter || next.focused));
  // In active focus the items stay visible in place of the hidden footer, except under the login
  // overlay.
  footerItems.set_visible(!(ownNoteFooter || (next.focused && pageLoginVisible)));

  // An unchanged presentation skips the restyling and the relayout below.
  if (footerPresentation && *footerPresentation == next) return;

  moveFooterItems(next.focused);
  footerItems.set_spacing(next.focused ? 48 : 4);
  footerPresentation = next;

  for (const auto& entry : BrowsingNavigation::items()) {
    auto found = footerButtons.find(entry.id);
    if (found == footerButtons.end() || !found->second) continue;
    QuietButton& item = *found->second;
    const bool selected = next.selection == entry.id;
    // In active focus, entries that do not show in focus are hidden.
    item.set_visible(!(next.focused && !entry.showsInFocus()));
    item.setQuietStyle(next.focused ? QuietButton::Style::focusTab : QuietButton::Style::text);
    item.setImagePosition(next.iconOnly ? QuietImagePosition::imageOnly : QuietImagePosition::imageLeading);
    item.setOn(selected);
    item.setContentTintColor(selected ? QuietUI::red() : QuietPalette::label());
    item.setAccessibilityValue(selected ? std::optional<Glib::ustring>("当前页面") : std::nullopt);
    item.queue_resize();
    item.queue_draw();
  }
}

// Flips the collapsed flag, tells the page through send when it is set, then calls
// preferencesChanged.
void WorkspaceController::toggleSidebar() {
  g_return_if_fail(isMainThread());
  collapsed = !collapsed;
  if (send) send(Json{{"command", {{"name", "sidebar"}, {"collapsed", collapsed}}}});
  preferencesChanged();
}

void WorkspaceController::activateFooter(const std::string& id) {
  g_return_if_fail(isMainThread());
  auto found = footerButtons.find(id);
  // Unknown, null or hidden entries are ignored. Any click clears openAccountOnHome, which only
  // the account fallback sets again.
  if (found == footerButtons.end() || !found->second || !found->second->get_visible()) return;
  openAccountOnHome = false;
  leaveNoteIfSafe([alive = watch(), this, id] {
    if (!alive.lock()) return;
    // A fresh request id per click lets only the latest click's script reply trigger a fallback.
    const std::string request = makeUUID();
    footerRequest = request;
    if (id == "home") {
      openHome(false);
      return;
    }
    const auto current = browser->url();
    // The local home page has no in-page navigation script, so the fallback runs directly.
    if (current && *current == WorkspacePage::localHome()) {
      navigateFooterFallback(id);
      return;
    }
    closeSearch();
    closePopovers(false);
    // The page script returns true when it switched entries itself. false, a missing object or an
    // error leads to the fallback.
    browser->callAsyncFunction("return window.__mrfMacBrowsing?.activate(entry) ?? false;", Json{{"entry", id}},
                               [alive, this, id, request, current](const ScriptResult& result) {
                                 if (!alive.lock()) return;
                                 // The reply is dropped if the page changed since the call or a
                                 // newer click took over.
                                 if (!sameUrl(browser->url(), current) || footerRequest != request) return;
                                 if (result.ok() && result.value.is_boolean() && result.value.get<bool>()) return;
                                 navigateFooterFallback(id);
                               });
  });
}

void WorkspaceController::activateNoteTab(const std::string& id) {
  g_return_if_fail(isMainThread());
  // Only home and AI are reachable from a note's inline footer, and only while that footer is in
  // use.
  if (session.page != WorkspacePage::note || !inlineNoteFooter) return;
  if (id != "home" && id != "ai") return;
  activateFooter(id);
}

void WorkspaceController::navigateFooterFallback(const std::string& id) {
  g_return_if_fail(isMainThread());
  // Account opens home with openAccountOnHome set, publish goes to the external opener, the listed
  // ids load their web path, and any other id does nothing.
  if (id == "account") {
    openAccountOnHome = true;
    openHome(true);
    return;
  }
  if (id == "publish") {
    std::string text = "https://";
    text.append(build::creatorHost).append("/publish/publish");
    if (auto creator = Url::parse(text)) {
      if (openExternal_) openExternal_(*creator);
    }
    return;
  }
  std::string path;
  if (id == "ai") {
    path = "/ai_chat?from=sidebar&conversationId=";
  } else if (id == "red") {
    path = "/red_video";
  } else if (id == "notifications") {
    path = "/notification";
  } else if (id == "messages") {
    path = "/chat";
  } else {
    return;
  }
  std::string text = "https://";
  text.append(build::webHost).append(path);
  if (auto target = Url::parse(text)) {
    browser->load(*target, workspaceLoadTimeout);
  }
}

}  // namespace mrf
