// Find in note through the page's reader (the view's own find when the page
// cannot answer), and copying the note's links.
#include "kit/InputComposition.h"
#include "web/SharedNoteLink.h"
#include "web/SiteNavigation.h"
#include "workspace/WorkspaceController.h"

#include <algorithm>

namespace mrf {

namespace {
// What the find bar's status says; a count is "index / count", "+" when the
// page's reader stopped counting at 1000.
constexpr const char* notFound = "未找到";
constexpr const char* notFoundInRange = "范围内未找到";
constexpr const char* located = "已定位";
constexpr const char* queryTooLong = "文字过长";
constexpr const char* pageChanged = "页面变化，请重试";
// Never shown; the widest count text, used only to size the status label.
constexpr const char* widestCount = "1000 / 1000+";
}  // namespace

void WorkspaceController::reserveFindStatusWidth() {
  // As wide as the widest status it can show, so the field does not move
  // under the caret as the status changes.
  int widest = 0;
  // Each candidate is laid out with the label's own attributes, so this must run after
  // setLabelFont, as buildFindBar orders it.
  for (const char* status : {notFound, notFoundInRange, located, queryTooLong, pageChanged, widestCount}) {
    auto layout = findStatus.create_pango_layout(status);
    auto attributes = findStatus.get_attributes();
    layout->set_attributes(attributes);
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    widest = std::max(widest, width);
  }
  // Width fixed at the widest measurement; -1 leaves the height to the label.
  findStatus.set_size_request(widest, -1);
  findStatus.set_xalign(0);
}

void WorkspaceController::installFindField() {
  findComposition_ = std::make_shared<InputComposition>(findField);
  // track_obj disconnects the handler when findField goes away; alive guards against the
  // controller going first.
  findField.signal_changed().connect(sigc::track_obj(
      [alive = watch(), this] {
        if (!alive.lock() || shutDown_) return;
        // Debounce: each edit cancels the pending search, so find runs 0.12 s after the last
        // keystroke, without advancing, so the current match stays put while typing.
        if (findTimer) findTimer->invalidate();
        findTimer = clock_->schedule(0.12, [alive = watch(), this] {
          if (alive.lock()) find(false, false);
        });
      },
      findField));
  // Only keys its input method declined, as in the search field.
  findComposition_->onDeclinedKey([alive = watch(), this](guint keyval, Gdk::ModifierType state) {
    // While the input method is composing, keys stay with it.
    if (!alive.lock() || findComposition_->composing()) return false;
    if (isReturnKey(keyval)) {
      // Return steps to the next match and Shift+Return to the previous one; both advance.
      find((state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK, true);
      return true;
    }
    if (keyval != GDK_KEY_Escape) return false;
    // The shell gets Escape first; only when it declines does Escape close find, restoring the
    // position.
    if (!shellEscape()) dismissFind(true);
    return true;
  });
}

void WorkspaceController::showFind() {
  g_return_if_fail(isMainThread());
  // 1.
  if (!canFindInNote()) return;
  // 2.
  closePopovers(false);
  // 3.
  browser->evaluate("window.__mrfMacReader?.begin();", nullptr);
  // 4.
  findBar.set_visible(true);
  // Focus and selection happen only while the view is in a window; selecting all lets typing
  // replace the previous query.
  if (root.get_root()) {
    findField.grab_focus();
    findField.select_region(0, -1);
  }
}

void WorkspaceController::find(bool backward, bool advance) {
  g_return_if_fail(isMainThread());
  // 1.
  if (!findBar.get_visible() || (findComposition_ && findComposition_->composing())) return;
  // 2.
  const std::string query = findField.get_text();
  // 3.
  const std::int64_t generation = ++findID;
  // 4.
  auto argument = json::tryCanonical(Json{{"query", query}, {"direction", backward ? -1 : 1}, {"advance", advance}});
  // The query enters the script as canonical JSON, so its text arrives as a literal argument; if
  // encoding fails, no search runs.
  if (!argument) return;
  // 5.
  browser->evaluate(
      "((v)=>window.__mrfMacReader?.find(v.query,v.direction,v.advance))(" + *argument + ")",
      [alive = watch(), this, generation, query, backward](const ScriptResult& result) {
        // 6.
        if (!alive.lock() || findID != generation) return;
        // An object means the page's reader answered; when the reader is absent no object comes
        // back, and control falls to the view's own find below.
        if (result.ok() && result.value.is_object()) {
          std::string status;
          if (auto error = json::stringAt(result.value, "error")) {
            // Only "query-too-long" has its own status; any other error reads as a page change.
            status = *error == "query-too-long" ? queryTooLong : pageChanged;
          } else {
            const auto count = json::integerAt(result.value, "count").value_or(0);
            const auto index = json::integerAt(result.value, "index").value_or(0);
            const bool bounded = json::boolAt(result.value, "bounded").value_or(false);
            if (query.empty()) {
              status.clear();
            } else if (count != 0) {
              // Example: index 3 with a count stopped at 1000 gives "3 / 1000+".
              status = std::to_string(index) + " / " + std::to_string(count) + (bounded ? "+" : "");
            } else {
              // With no match, bounded tells "not found in the searched range" from "not found".
              status = bounded ? notFoundInRange : notFound;
            }
          }
          findStatus.set_text(status);
          // Announced so screen-reader users hear each new status.
          QuietAccessibility::announce(findStatus, status);
          return;
        }
        // 7. No reader in the page: the view's own find for the rest of the session.
        findUsedNative = true;
        // Its reply is checked against the same generation, so a newer search or dismissFind
        // discards it.
        browser->findString(query, backward, true, false, [alive = watch(), this, generation, query](bool found) {
          if (!alive.lock() || findID != generation) return;
          // An empty query clears the status instead of reporting a result.
          const Glib::ustring status = query.empty() ? "" : found ? located : notFound;
          findStatus.set_text(status);
          // Heard like the page's answers; a name left from one of those would be stale.
          QuietAccessibility::announce(findStatus, status);
        });
      });
}

void WorkspaceController::findNext() {
  g_return_if_fail(isMainThread());
  // Drops a pending debounced search so only this advancing one runs.
  if (findTimer) findTimer->invalidate();
  find(false, true);
}

void WorkspaceController::findPrevious() {
  g_return_if_fail(isMainThread());
  if (findTimer) findTimer->invalidate();
  find(true, true);
}

void WorkspaceController::closeFind() {
  g_return_if_fail(isMainThread());
  dismissFind(true);
}

void WorkspaceController::dismissFind(bool restoringPosition) {
  g_return_if_fail(isMainThread());
  // 1.
  if (!findBar.get_visible()) return;
  // 2.
  if (findTimer) findTimer->invalidate();
  // The timer is released as well as invalidated, and the generation bump makes replies from
  // searches still in flight return without touching the status.
  findTimer.reset();
  ++findID;
  // 3.
  findBar.set_visible(false);
  // Cleared so the bar reopens with no stale result.
  findStatus.set_text("");
  // 4. A text no page holds clears the view's highlight.
  if (findUsedNative) {
    browser->findString("__mrf_quiet_clear_" + makeUUID(), false, false, false, nullptr);
    browser->finishFind();
    // Reset so later closings skip the native clear until the view's find is used again.
    findUsedNative = false;
  }
  // 5.
  browser->evaluate(std::string("window.__mrfMacReader?.end(") + (restoringPosition ? "true" : "false") + ");", nullptr);
  // 6.
  if (root.get_root()) browser->widget().grab_focus();
}

bool WorkspaceController::copyToClipboard(const std::string& text) {
  // The provider holds the text as a string value; it is unreferenced after hand-off because the
  // clipboard keeps its own reference. The result is whether the clipboard accepted it.
  GdkContentProvider* provider = gdk_content_provider_new_typed(G_TYPE_STRING, text.c_str());
  const bool written = gdk_clipboard_set_content(root.get_clipboard()->gobj(), provider);
  g_object_unref(provider);
  return written;
}

namespace {

// The shown note's link on the service, if the view shows a note.
std::optional<Url> shownNote(const WebViewPort& browser, const std::optional<Url>& original) {
  const auto current = browser.url();
  // With no URL in the view there is no note; otherwise noteURL decides from the current and
  // shared original URLs.
  return current ? SiteNavigation::noteURL(*current, original) : std::nullopt;
}

}  // namespace

void WorkspaceController::copyNoteLink() {
  g_return_if_fail(isMainThread());
  const auto note = shownNote(*browser, sharedOriginalURL);
  // Returns silently when no note is shown.
  if (!note) return;
  if (copyToClipboard(note->toString())) {
    showCopyFeedback("笔记链接已复制");
  } else {
    // showNotice itself does nothing while a failure is recorded, so this message can go unseen.
    showNotice("复制未完成，请重试");
  }
}

void WorkspaceController::copyAppNoteLink() {
  g_return_if_fail(isMainThread());
  const auto note = shownNote(*browser, sharedOriginalURL);
  // The share link is derived from the note link; either missing means nothing is copied.
  const auto share = note ? SharedNoteLink::shareURL(*note) : std::nullopt;
  if (!share) return;
  if (copyToClipboard(share->toString())) {
    showCopyFeedback("Marrowfinch分享链接已复制");
  } else {
    showNotice("复制未完成，请重试");
  }
}

void WorkspaceController::showCopyFeedback(const std::string& text) {
  // 1. A second copy within the period starts it again.
  if (feedbackTimer) feedbackTimer->invalidate();
  // 2.
  moreButton.setImage(QuietUI::symbol("checkmark", 15));
  // The tooltip and accessible label carry the confirmation while the checkmark shows.
  moreButton.setToolTip(text);
  moreButton.setAccessibilityLabel(text);
  // 3.
  if (shutDown_) return;
  // After 1.4 s the ellipsis and the labels set by toolbarItem("more") return; after shutdown no
  // timer is scheduled and the checkmark stays.
  feedbackTimer = clock_->schedule(1.4, [alive = watch(), this] {
    if (!alive.lock()) return;
    moreButton.setImage(QuietUI::symbol("ellipsis", 15));
    moreButton.setToolTip("更多操作");
    moreButton.setAccessibilityLabel("更多操作");
  });
}

}  // namespace mrf
