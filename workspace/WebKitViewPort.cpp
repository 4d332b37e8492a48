/*
 * Adapts a gui::WebView, and the WebKitWebView behind it, to WebViewPort. Navigation, loading and
 * state queries pass straight to the wrapped view. Scripts run in focusWorldName, and adapt turns
 * their results into ScriptResult. History entries are read by offset from WebKit's back-forward
 * list and wrapped as WebKitHistoryItem, so goTo acts only on items this port handed out. Find
 * requests queue their completions in one lazily created FindWatch, which pops the oldest each
 * time the find controller reports found or failed.
 */
#include "workspace/WebKitViewPort.h"

#include <webkit/webkit.h>

#include <cmath>
#include <deque>

#include "platform/gui/WebView.h"

namespace mrf {
namespace {

// Wraps a port completion so the view's JavaScript result, value and error alike, reaches it as a
// ScriptResult; an empty completion makes the wrapper do nothing.
gui::WebView::Completion adapt(WebViewPort::Completion done) {
  return [done = std::move(done)](const gui::JavascriptResult& result) {
    if (done) done(ScriptResult{result.value, result.error});
  };
}

// Holds a reference to WebKit's list item, whose identity is the entry's.
class WebKitHistoryItem final : public HistoryItem {
 public:
  // Takes a reference of its own, released in the destructor, so the pointer stays valid while any
  // HistoryItemPtr holds this object.
  explicit WebKitHistoryItem(WebKitBackForwardListItem* item) : item_(WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(item))) {}
  ~WebKitHistoryItem() override { g_object_unref(item_); }
  // Copies are deleted because each copy would unref the same item once more.
  WebKitHistoryItem(const WebKitHistoryItem&) = delete;
  WebKitHistoryItem& operator=(const WebKitHistoryItem&) = delete;

  std::optional<Url> url() const override {
    const char* uri = webkit_back_forward_list_item_get_uri(item_);
    // A missing or empty URI gives no URL rather than a parse attempt.
    if (!uri || !*uri) return std::nullopt;
    if (auto parsed = Url::parse(uri)) return parsed;
    // When the strict parse fails, the string goes to Url::parseEncodingInvalid instead, and its
    // result is returned as is.
    return Url::parseEncodingInvalid(uri);
  }
  bool sameEntry(const HistoryItem& other) const override {
    const auto* native = dynamic_cast<const WebKitHistoryItem*>(&other);
    // Entries are equal only when both wrap the very same WebKit list item; an item of another
    // HistoryItem type never matches, even with the same URL.
    return native && native->item_ == item_;
  }
  WebKitBackForwardListItem* get() const { return item_; }

 private:
  WebKitBackForwardListItem* item_;
};

}  // namespace

// WebKit answers every search with one of two signals, in the order asked.
struct WebKitViewPort::FindWatch {
  // Holds its own reference to the view's find controller, so the controller stays valid until the
  // destructor has disconnected both handlers.
  explicit FindWatch(WebKitWebView* view) : controller(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))) {
    // The signal's match count is ignored; only whether a match was found reaches the completion.
    found = g_signal_connect(controller, "found-text", G_CALLBACK(+[](WebKitFindController*, guint, gpointer self) {
                               static_cast<FindWatch*>(self)->answer(true);
                             }), this);
    failed = g_signal_connect(controller, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer self) {
                                static_cast<FindWatch*>(self)->answer(false);
                              }), this);
  }
  // Disconnects before dropping the reference, so no signal can reach this object once it is
  // freed.
  ~FindWatch() {
    g_signal_handler_disconnect(controller, found);
    g_signal_handler_disconnect(controller, failed);
    g_object_unref(controller);
  }
  FindWatch(const FindWatch&) = delete;
  FindWatch& operator=(const FindWatch&) = delete;

  // Pairs each signal with the oldest queued request, relying on answers arriving in request
  // order; a signal with nothing queued is dropped.
  void answer(bool matched) {
    if (pending.empty()) return;
    auto done = std::move(pending.front());
    pending.pop_front();
    // Empty completions still take their place in the queue, which keeps later requests paired
    // with the right answers.
    if (done) done(matched);
  }

  WebKitFindController* controller;
  gulong found = 0;
  gulong failed = 0;
  // Completions of searches asked but not yet answered, oldest first.
  std::deque<FindCompletion> pending;
};

WebKitViewPort::WebKitViewPort(std::shared_ptr<gui::WebView> view) : view_(std::move(view)) {}

void WebKitViewPort::findString(const std::string& text, bool backwards, bool wraps, bool caseSensitive,
                                FindCompletion done) {
  // The watch is created on the first search and kept for the port's life, so its handlers see
  // every later answer.
  if (!findWatch_) findWatch_ = std::make_shared<FindWatch>(view_->get());
  guint32 options = WEBKIT_FIND_OPTIONS_NONE;
  // Example: backwards, wrapping and case-sensitive gives BACKWARDS | WRAP_AROUND, without
  // CASE_INSENSITIVE.
  if (!caseSensitive) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  if (backwards) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  if (wraps) options |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  // Queued before the search starts, so the completion is already in place however soon the answer
  // comes.
  findWatch_->pending.push_back(std::move(done));
  // G_MAXUINT as the match limit puts no practical cap on how many matches WebKit counts.
  webkit_find_controller_search(findWatch_->controller, text.c_str(), options, G_MAXUINT);
}

void WebKitViewPort::finishFind() {
  // Before any search there is no watch and nothing to finish.
  if (findWatch_) webkit_find_controller_search_finish(findWatch_->controller);
}

Gtk::Widget& WebKitViewPort::widget() { return view_->widget(); }

std::optional<Url> WebKitViewPort::url() const {
  auto uri = view_->uri();
  // Same rule as WebKitHistoryItem::url: no URI gives no URL, and a string the strict parse
  // rejects goes to parseEncodingInvalid.
  if (!uri) return std::nullopt;
  if (auto parsed = Url::parse(*uri)) return parsed;
  return Url::parseEncodingInvalid(*uri);
}

bool WebKitViewPort::canGoBack() const { return view_->canGoBack(); }
bool WebKitViewPort::canGoForward() const { return view_->canGoForward(); }
bool WebKitViewPort::isLoading() const { return view_->isLoading(); }
HistoryItemPtr WebKitViewPort::itemAt(int index) const {
  // Offsets are relative to the current entry: 0 is current, negative counts back, positive counts
  // forward. A missing list, or an offset past either end, yields null.
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_->get());
  WebKitBackForwardListItem* item = list ? webkit_back_forward_list_get_nth_item(list, index) : nullptr;
  if (!item) return nullptr;
  return std::make_shared<WebKitHistoryItem>(item);
}

HistoryItemPtr WebKitViewPort::currentHistoryItem() const { return itemAt(0); }

std::vector<HistoryItemPtr> WebKitViewPort::backList() const {
  std::vector<HistoryItemPtr> items;
  // Walks back from -1 until itemAt returns null, so the list starts with the most recent back
  // entry. Example: with two back entries it fetches -1 and -2 and stops at -3.
  for (int index = -1; auto item = itemAt(index); --index) items.push_back(std::move(item));
  return items;
}

std::vector<HistoryItemPtr> WebKitViewPort::forwardList() const {
  std::vector<HistoryItemPtr> items;
  // Walks forward from 1 until the first missing offset, so entries come in the order going
  // forward would reach them.
  for (int index = 1; auto item = itemAt(index); ++index) items.push_back(std::move(item));
  return items;
}

void WebKitViewPort::goTo(const HistoryItem& item) {
  // Items from another port implementation fail the cast and are ignored.
  if (const auto* native = dynamic_cast<const WebKitHistoryItem*>(&item)) {
    webkit_web_view_go_to_back_forward_list_item(view_->get(), native->get());
  }
}

void WebKitViewPort::goBack() { view_->goBack(); }
void WebKitViewPort::goForward() { view_->goForward(); }
void WebKitViewPort::reload() { view_->reload(); }
void WebKitViewPort::stopLoading() { view_->stopLoading(); }

// The URL is passed on in string form, with the timeout unchanged.
void WebKitViewPort::load(const Url& url, double timeout) { view_->load(url.toString(), timeout); }

void WebKitViewPort::evaluate(const std::string& script, Completion done) {
  view_->evaluate(script, focusWorldName, adapt(std::move(done)));
}

void WebKitViewPort::callAsyncFunction(const std::string& body, const Json& arguments, Completion done) {
  view_->callAsyncFunction(body, arguments, focusWorldName, adapt(std::move(done)));
}

void WebKitViewPort::scrollBy(double dx, double dy) {
  // Non-finite offsets are dropped, and then no script runs at all.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  // The offsets go in as named arguments instead of being spliced into the script text; with no
  // completion passed, the result is ignored.
  view_->callAsyncFunction("window.scrollBy(dx, dy); return null;", Json{{"dx", dx}, {"dy", dy}}, focusWorldName,
                           nullptr);
}

}  // namespace mrf
