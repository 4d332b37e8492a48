// The search editor over the web view, searches (typed there or on the local
// home page) and the opening of share text as a note.
#include "kit/InputComposition.h"
#include "mrf/BuildConfig.h"
#include "platform/Text.h"
#include "store/LocalStore.h"
#include "web/SharedNoteLink.h"
#include "web/SharedNoteResolver.h"
#include "web/SiteNavigation.h"
#include "workspace/PageScripts.h"
#include "workspace/SharedOpenTask.h"
#include "workspace/WorkspaceController.h"

namespace mrf {

// The search field's own wiring: its input-method state, and whether the
// workspace itself is filling it (not the user typing).
struct SearchFieldHooks {
  // Runs the search editor that covers the web view, and the opening of shared text as a note.
  // installSearchField wires the field's input method, keys and focus, and it must run before
  // anything uses searchHooks_ or makeResolver_. submitSearch first treats the text as a shared
  // link through openSharedText and falls back to a keyword search through searchKeyword only when
  // there is no link. openSharedText resolves the link in a SharedOpenTask, and a generation
  // number from sharedOpen makes late or superseded resolutions count as cancelled.
  // loadSearchResults returns to the results by reusing a history entry when it can and loading
  // the URL otherwise.
  explicit SearchFieldHooks(Gtk::SearchEntry& field) : composition(field) {}
  InputComposition composition;
  bool filling = false;
};

namespace {

// Both limits count graphemes, not bytes, so a cut never splits a character.
constexpr std::size_t keywordLimit = 500;
constexpr std::size_t feedbackLimit = 240;

std::string trimmed(std::string_view text) { return text::trimWhitespaceAndNewlines(text); }

bool sameUrl(const std::optional<Url>& a, const std::optional<Url>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

std::shared_ptr<SharedNoteResolver> defaultResolver() {
  return std::make_shared<SharedNoteResolver>(nullptr, SharedNoteResolver::defaultTimeout,
                                              SharedNoteResolver::defaultMaximumRedirects);
}

}  // namespace

void WorkspaceController::installSearchField() {
  // An injected resolver factory is kept; otherwise the default one is used.
  makeResolver_ = makeResolver_ ? makeResolver_ : defaultResolver;
  searchHooks_ = std::make_shared<SearchFieldHooks>(searchField);
  searchField.signal_changed().connect(weakly(&WorkspaceController::searchTextChanged));

  // Only keys its input method declined: one it takes (composing, in the
  // field or in its own window, or as a command) is never ours.
  searchHooks_->composition.onDeclinedKey([alive = watch(), this](guint keyval, Gdk::ModifierType) {
    if (!alive.lock()) return false;
    if (keyval == GDK_KEY_Escape) return shellEscape() || searchFieldCommand(TextCommand::cancelOperation);
    if (isReturnKey(keyval)) return searchFieldCommand(TextCommand::insertNewline);
    return false;
  });

  // The bar's editing state follows keyboard focus entering and leaving the field.
  auto focus = Gtk::EventControllerFocus::create();
  focus->signal_enter().connect([alive = watch(), this] {
    if (alive.lock()) searchBar.setEditing(true);
  });
  focus->signal_leave().connect([alive = watch(), this] {
    if (alive.lock()) searchBar.setEditing(false);
  });
  searchField.add_controller(focus);
}

bool WorkspaceController::isReturnKey(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// Reports false before installSearchField has created the hooks.
bool WorkspaceController::searchFieldComposing() const { return searchHooks_ && searchHooks_->composition.composing(); }

// Raising filling around set_text makes searchTextChanged ignore the change signal that this
// programmatic fill emits.
void WorkspaceController::setSearchFieldText(const std::string& value) {
  if (searchHooks_) searchHooks_->filling = true;
  searchField.set_text(value);
  if (searchHooks_) searchHooks_->filling = false;
}

void WorkspaceController::showSearchFeedback(const std::string& value) {
  // Feedback is cut to 240 graphemes; empty text hides the label.
  const std::string shown = text::graphemePrefix(value, feedbackLimit);
  searchFeedback.set_text(shown);
  searchFeedback.set_visible(!shown.empty());
}

void WorkspaceController::showSharedTextError(const SharedTextOutcome& outcome) {
  // The error shows only while the editor is visible, but the controls refresh in every case.
  if (searchPage.get_visible() && outcome.error) showSearchFeedback(std::string(outcome.error->errorDescription()));
  refresh();
}

void WorkspaceController::pauseMediaPlayback() { browser->evaluate(pagescript::pauseMedia, [](const ScriptResult&) {}); }

// --- Opening and closing the editor ---

void WorkspaceController::showSearchEditor() {
  g_return_if_fail(isMainThread());
  closePopovers(false);
  if (findBar.get_visible()) dismissFind(true);
  // The field is filled only when the bar first appears, using a pending keyword before the
  // session's keyword, so text the user is editing is kept.
  if (!searchBar.get_visible()) {
    setSearchFieldText(pendingSearchKeyword.value_or(session.keyword));
    searchBar.set_visible(true);
  }
  searchPage.set_visible(true);
  // The web view is hidden and its media paused while the editor covers it; all text is selected
  // so typing replaces it.
  browser->widget().set_visible(false);
  pauseMediaPlayback();
  refresh();
  searchField.grab_focus();
  searchField.select_region(0, -1);
}

void WorkspaceController::focusSearch() {
  g_return_if_fail(isMainThread());
  showSearchEditor();
}

void WorkspaceController::openShareEditor() { focusSearch(); }

void WorkspaceController::closeSearch() {
  g_return_if_fail(isMainThread());
  // A running share open is cancelled even when the editor is already closed.
  cancelSharedOpen();
  if (!searchPage.get_visible()) return;
  searchBar.set_visible(false);
  searchBar.setEditing(false);
  searchPage.set_visible(false);
  searchFeedback.set_visible(false);
  searchActionInput.reset();
  browser->widget().set_visible(true);
  browser->widget().grab_focus();
  refresh();
}

// --- Submitting ---

void WorkspaceController::submitSearch() {
  g_return_if_fail(isMainThread());
  // Ignored while a link resolves or the input method is composing, so Return can neither restart
  // a resolution nor cut off a composition.
  if (sharedTask || searchFieldComposing()) return;
  const std::string query = trimmed(searchField.get_text().raw());
  if (query.empty()) return;
  // A link opens the note, a bad link shows an error, and only text without a link becomes a
  // keyword search.
  openSharedText(query, sharedTextCompletion([alive = watch(), this, query] {
    if (!alive.lock()) return;
    cancelSharedOpen();
    browser->stopLoading();
    sharedReturn.clear();
    sharedOriginalURL.reset();
    searchKeyword(query);
  }));
}

WorkspaceController::SharedTextCompletion WorkspaceController::sharedTextCompletion(std::function<void()> noLink) {
  // Handled and cancelled outcomes need no action here; only noLink and failed do.
  return [alive = watch(), this, noLink = std::move(noLink)](const SharedTextOutcome& outcome) {
    if (!alive.lock()) return;
    if (outcome.kind == SharedTextOutcome::Kind::noLink) {
      noLink();
    } else if (outcome.kind == SharedTextOutcome::Kind::failed) {
      showSharedTextError(outcome);
    }
  };
}

void WorkspaceController::searchKeyword(const std::string& keyword) {
  g_return_if_fail(isMainThread());
  const std::string cut = text::graphemePrefix(keyword, keywordLimit);
  // Everything outside the unreserved characters is encoded ("+", "&", "="
  // and "#" included), so the text comes back from the results URL as typed
  // and can never add query items of its own.
  std::string address = "https://";
  address.append(build::webHost)
      .append("/search_result?keyword=")
      .append(url::percentEncode(cut, url::unreserved))
      .append("&source=web_explore_feed");
  const auto target = Url::parse(address);
  if (!target) return;
  // The keyword is recorded only once the URL parses, so rememberHomeSearch and the editor never
  // see a search that did not start.
  pendingSearchKeyword = cut;
  closeSearch();
  browser->load(*target, workspaceLoadTimeout);
}

void WorkspaceController::submitHomeSearch(const std::string& value) {
  g_return_if_fail(isMainThread());
  if (sharedTask) return;
  const auto current = browser->url();
  // Only the home page may start this search, and not while a note is open over it.
  if (!current || WorkspacePage::detect(*current) != WorkspacePage::home) return;
  if (session.page == WorkspacePage::note) return;
  const std::string keyword = text::graphemePrefix(trimmed(value), keywordLimit);
  if (keyword.empty()) return;
  searchKeyword(keyword);
  // Deferred to a later main-loop turn, so the search load starts before the store is written.
  postToMain([alive = watch(), this, keyword] {
    if (alive.lock()) rememberHomeSearch(keyword);
  });
}

void WorkspaceController::rememberHomeSearch(const std::string& keyword) {
  g_return_if_fail(isMainThread());
  // A different pending keyword means another search took over, so this intent is not recorded.
  if (pendingSearchKeyword != std::optional<std::string>(keyword)) return;
  Json answer;
  try {
    answer = store->get(Json{{"enabled", true}, {"pausedUntil", 0}, {"rememberSearch", true}, {"applyOnHome", true}});
  } catch (const std::exception&) {
    return;
  }
  for (const char* key : {"enabled", "rememberSearch", "applyOnHome"}) {
    // Each of the three settings must read exactly true; a missing or non-boolean value stops the
    // write.
    if (json::boolAt(answer, key) != std::optional<bool>(true)) return;
  }
  const double now = clock_->now() * 1000;
  // Nothing is recorded during a pause: with pausedUntil 5000 and now 4000 ms, the function
  // returns.
  if (now < json::numberAt(answer, "pausedUntil").value_or(0)) return;
  try {
    store->set(Json{{"currentIntent", keyword},
                    {"intentUpdatedAt", now},
                    {"searchPathState", {{"intent", keyword}, {"depth", 0}, {"updatedAt", now}}}});
  } catch (const std::exception&) {
    // The search has started already; a lost intent only costs the reminder.
  }
}

// --- Share text ---

void WorkspaceController::openSharedText(const std::string& shared, SharedTextCompletion done) {
  g_return_if_fail(isMainThread());
  // done is captured by reference and used only on the paths that return before it is moved into
  // the resolver callback.
  auto finish = [&done](SharedTextOutcome::Kind kind, std::optional<SharedNoteLinkError> error = std::nullopt) {
    if (done) done(SharedTextOutcome{kind, error});
  };
  std::optional<Url> link;
  try {
    link = SharedNoteLink::extract(shared);
  } catch (const SharedNoteLinkError& error) {
    cancelSharedOpen();
    finish(SharedTextOutcome::Kind::failed, error);
    return;
  }
  if (!link) {
    cancelSharedOpen();
    finish(SharedTextOutcome::Kind::noLink);
    return;
  }
  // Opening the same link again while it resolves answers handled without restarting the
  // resolution.
  if (sharedTask && sharedOpen.link && *sharedOpen.link == *link) {
    finish(SharedTextOutcome::Kind::handled);  // already being opened
    return;
  }
  cancelSharedOpen();

  // Already shown: the same canonical note, settled, with nothing pending.
  if (!browser->isLoading() && !currentFailure && !sharedReturn.target && session.page == WorkspacePage::note) {
    const auto wanted = SharedNoteLink::destination(*link);
    std::optional<Url> shown;
    if (const auto current = browser->url()) {
      if (const auto note = SiteNavigation::noteURL(*current, sharedOriginalURL)) shown = SharedNoteLink::destination(*note);
    }
    if (wanted && shown && *wanted == *shown) {
      closeSearch();
      finish(SharedTextOutcome::Kind::handled);
      return;
    }
  }

  browser->stopLoading();
  // The generation ties this resolution to this open; a later begin or cancel makes isCurrent
  // false for it.
  const std::uint64_t generation = sharedOpen.begin(*link);
  auto task = std::make_shared<SharedOpenTask>(makeResolver_());
  sharedTask = task;
  refresh();

  task->resolver->resolve(*link, task->cancellable, [alive = watch(), this, generation, task,
                                                     done = std::move(done)](SharedNoteResolution resolution) {
    auto answer = [&done](SharedTextOutcome::Kind kind, std::optional<SharedNoteLinkError> error = std::nullopt) {
      if (done) done(SharedTextOutcome{kind, error});
    };
    // A controller that is gone still answers, so the caller always gets an outcome.
    if (!alive.lock()) {
      answer(SharedTextOutcome::Kind::cancelled);
      return;
    }
    // Whatever the outcome, a still-current open ends here.
    auto cleanUp = [this, generation] {
      if (!sharedOpen.isCurrent(generation)) return;
      sharedOpen.complete(generation);
      sharedTask.reset();
      refresh();
    };
    if (!resolution.url) {
      // A resolution without a URL reports failed only with an error and only if the open is still
      // current and was not cancelled; otherwise it reports cancelled.
      const bool superseded = resolution.cancelled || task->cancelled() || !sharedOpen.isCurrent(generation);
      cleanUp();
      if (superseded || !resolution.error) {
        answer(SharedTextOutcome::Kind::cancelled);
      } else {
        answer(SharedTextOutcome::Kind::failed, resolution.error);
      }
      return;
    }
    if (task->cancelled() || !sharedOpen.isCurrent(generation)) {
      cleanUp();
      answer(SharedTextOutcome::Kind::cancelled);
      return;
    }
    const Url note = *resolution.url;
    // The task is released and the generation completed first, so the closeSearch below finds no
    // running open to cancel.
    sharedTask.reset();
    sharedOpen.complete(generation);
    restoration.reset();
    focusAfterNavigation = false;
    requestedFocus = false;
    resultItem.reset();
    pageTitle.clear();
    // Navigation state from the previous page is cleared before the new shared-note session
    // begins, so restore, focus and result tracking do not carry over.
    session.beginSharedNote(note);
    pendingSearchKeyword.reset();
    sharedOriginalURL = note;
    sharedReturn.begin(note, clock_->now());
    currentFailure.reset();
    reportedBusinessFailure.reset();
    errorBar.set_visible(false);
    closeSearch();
    dismissFind(true);
    closePopovers(false);
    lastAttempt = note;
    pauseMediaPlayback();
    browser->load(note, workspaceLoadTimeout);
    answer(SharedTextOutcome::Kind::handled);
  });
}

void WorkspaceController::pasteAndOpenNote() {
  g_return_if_fail(isMainThread());
  auto clipboard = root.get_clipboard();
  // The clipboard is captured to keep it alive during the asynchronous read.
  clipboard->read_text_async([alive = watch(), this, clipboard](const Glib::RefPtr<Gio::AsyncResult>& result) {
    std::optional<std::string> pasted;
    try {
      pasted = clipboard->read_text_finish(result).raw();
    } catch (const Glib::Error&) {
      pasted.reset();  // no text on the clipboard
    }
    // The read took its time: act only on a controller that is still in use.
    if (!alive.lock() || shutDown_) return;
    // Empty or whitespace-only text shows a notice and leaves the editor closed.
    if (!pasted || trimmed(*pasted).empty()) {
      showNotice("复制小红书分享文字后，再粘贴打开。");
      return;
    }
    showSearchEditor();
    // The fill is marked as the workspace's own, so it does not cancel anything. The open then
    // starts from the pasted text, and a text without a link leaves a hint in the editor.
    setSearchFieldText(*pasted);
    refreshSearchProgress();
    openSharedText(*pasted, sharedTextCompletion([alive, this] {
      if (alive.lock() && searchPage.get_visible()) showSearchFeedback("未找到小红书链接。可直接搜索这段文字。");
    }));
  });
}

void WorkspaceController::cancelSharedOpen() {
  sharedOpen.cancel();
  if (sharedTask) {
    // The task leaves sharedTask before cancel runs, so anything that runs during cancel already
    // sees no task.
    auto task = std::move(sharedTask);
    sharedTask.reset();
    task->cancel();
  }
  refreshSearchProgress();
}

// --- The editor's controls ---

void WorkspaceController::refreshSearchProgress() {
  const std::string raw = searchField.get_text().raw();
  const bool hasText = !trimmed(raw).empty();
  searchSubmit.setEnabled(hasText && !sharedTask);

  const bool editorVisible = searchPage.get_visible();
  // Recomputed when the text differs from the last check. It also runs when the editor shows the
  // open-note title with its feedback hidden, which brings the feedback line back.
  const bool recompute = searchActionInput != std::optional<std::string>(raw) ||
                         (editorVisible && !searchFeedback.get_visible() && searchSubmit.title() == "打开笔记");
  if (recompute) {
    searchActionInput = raw;
    std::string title = "搜索";
    try {
      // The title reads open note for a valid link, check link for a malformed one, and search
      // otherwise.
      if (SharedNoteLink::extract(raw)) title = "打开笔记";
    } catch (const SharedNoteLinkError&) {
      title = "检查链接";
    }
    searchSubmit.setTitle(title);
    searchSubmit.setAccessibilityLabel(title);
    searchSubmit.setToolTip(title + "（回车）");
    searchSubmit.queue_draw();
    if (editorVisible) showSearchFeedback(title == "打开笔记" ? "小红书分享笔记" : "");
  }

  // The spinner runs only while a share open is in progress and the bar is visible.
  const bool spinning = sharedTask && searchBar.get_visible();
  searchProgress.set_visible(spinning);
  if (spinning) {
    searchProgress.start();
  } else {
    searchProgress.stop();
  }
}

bool WorkspaceController::searchFieldCommand(TextCommand command) {
  g_return_val_if_fail(isMainThread(), false);
  // While composing, false hands the key back to the input method.
  if (searchFieldComposing()) return false;
  switch (command) {
    case TextCommand::cancelOperation:
      closeSearch();
      return true;
    case TextCommand::insertNewline:
      submitSearch();
      return true;
    case TextCommand::other:
      return false;
  }
  return false;
}

void WorkspaceController::searchTextChanged() {
  // Programmatic fills are ignored. A user edit during a resolution cancels it, and
  // cancelSharedOpen also refreshes the controls.
  if (searchHooks_ && searchHooks_->filling) return;
  if (sharedTask) {
    cancelSharedOpen();
  } else {
    refreshSearchProgress();
  }
}

bool WorkspaceController::hasUnsubmittedContent() const {
  if (pageHasDraft) return true;
  // An empty field still counts as unsubmitted while a composition is in progress.
  return searchBar.get_visible() && (!searchField.get_text().empty() || searchFieldComposing());
}

// --- Returning to the results ---

void WorkspaceController::returnToSearch() {
  g_return_if_fail(isMainThread());
  leaveNoteIfSafe([alive = watch(), this] {
    if (alive.lock()) loadSearchResults();
  });
}

void WorkspaceController::loadSearchResults() {
  g_return_if_fail(isMainThread());
  cancelSharedOpen();
  sharedReturn.clear();
  pendingSearchKeyword.reset();
  closeSearch();
  currentFailure.reset();
  reportedBusinessFailure.reset();
  errorBar.set_visible(false);
  // Without a stored results URL or an active session, there is nowhere to return, so home opens
  // instead.
  if (!session.resultURL || !session.active) {
    leaveNoteIfSafe([alive = watch(), this] {
      if (alive.lock()) openHome(false);
    });
    return;
  }
  if (findBar.get_visible()) dismissFind(true);
  const Url results = *session.resultURL;
  // Results that need a login are loaded fresh, with no scroll restore.
  if (session.resultRequiresLogin) {
    restoration.reset();
    browser->load(results, workspaceLoadTimeout);
    return;
  }
  // The restore command goes to the page before navigating so it can reapply the saved scroll once
  // the results load.
  restoration = Json{{"name", "restoreScroll"}, {"url", results.toString()}, {"x", session.scrollX}, {"y", session.scrollY}};
  if (send) send(Json{{"command", *restoration}});

  // Already on the results URL: a note overlay must be closed in the page first, else the
  // navigation simply counts as finished.
  if (sameUrl(browser->url(), results)) {
    if (session.page == WorkspacePage::note) {
      closeNoteInPage("请先处理笔记中未提交的内容。", [alive = watch(), this, results] {
        if (alive.lock()) browser->load(results, workspaceLoadTimeout);
      });
    } else {
      navigationFinished();
    }
    return;
  }
  // The results entry itself when it is still in the history, else the most
  // recent entry showing the results, else a new load.
  if (resultItem) {
    // The back list is searched before the forward list for the exact results entry.
    for (const auto& list : {browser->backList(), browser->forwardList()}) {
      for (const auto& item : list) {
        if (item && item->sameEntry(*resultItem)) {
          browser->goTo(*item);
          return;
        }
      }
    }
  }
  for (const auto& item : browser->backList()) {
    if (item && sameUrl(item->url(), results)) {
      browser->goTo(*item);
      return;
    }
  }
  browser->load(results, workspaceLoadTimeout);
}

// --- Search-focus report ---

void WorkspaceController::focusedSearch(bool focused) {
  g_return_if_fail(isMainThread());
  // Only a focus request this controller made is answered, and only once; a successful focus needs
  // nothing more.
  if (!requestedFocus) return;
  requestedFocus = false;
  if (focused) return;
  // The page could not focus its own field: ours, or first away from the page.
  switch (session.page) {
    // On a note, the results are loaded first and the field is focused after that navigation.
    case WorkspacePage::note:
      focusAfterNavigation = true;
      leaveNoteIfSafe([alive = watch(), this] {
        if (alive.lock()) loadSearchResults();
      });
      return;
    // Pages without a usable search field of their own get the native editor at once.
    case WorkspacePage::home:
    case WorkspacePage::results:
    case WorkspacePage::account:
      showSearchEditor();
      return;
    default:
      focusAfterNavigation = true;
      leaveNoteIfSafe([alive = watch(), this] {
        if (alive.lock()) openHome(false);
      });
      return;
  }
}

}  // namespace mrf
