#pragma once
// What the workspace needs of its main web view: the page shown, history and
// loading state, loads with a time-out, and scripts run in the workspace's
// content world. The application passes the WebKit-backed port; display-free
// tests pass a fake.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Json.h"
#include "platform/Url.h"

namespace Gtk {
class Widget;
}

namespace mrf {

// The content world of every script the native side runs in a service page.
inline constexpr const char* focusWorldName = "marrowfinch.focus";
// The time-out of every load the workspace issues itself, in seconds.
inline constexpr double workspaceLoadTimeout = 60;

struct ScriptResult {
  Json value;  // null for undefined and for errors
  std::optional<PortableError> error;
  bool ok() const { return !error.has_value(); }
};

// One entry of the view's back-forward list. An entry is itself, not its URL:
// one page may stand in the history more than once.
class HistoryItem {
 public:
  virtual ~HistoryItem() = default;
  virtual std::optional<Url> url() const = 0;
  virtual bool sameEntry(const HistoryItem& other) const = 0;
};
using HistoryItemPtr = std::shared_ptr<const HistoryItem>;

class WebViewPort {
 public:
  using Completion = std::function<void(const ScriptResult&)>;

  virtual ~WebViewPort() = default;

  // The view to place in the workspace's view tree.
  virtual Gtk::Widget& widget() = 0;

  virtual std::optional<Url> url() const = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;
  virtual bool isLoading() const = 0;

  // The history: the current entry (none before the first load), the entries
  // behind it from the most recent back, and the ones ahead of it in order.
  virtual HistoryItemPtr currentHistoryItem() const = 0;
  virtual std::vector<HistoryItemPtr> backList() const = 0;
  virtual std::vector<HistoryItemPtr> forwardList() const = 0;
  virtual void goTo(const HistoryItem& item) = 0;

  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual void reload() = 0;
  virtual void stopLoading() = 0;
  // Loads with the protocol's default cache policy; a load still waiting for
  // its response after `timeout` seconds fails with NSURLErrorDomain -1001.
  virtual void load(const Url& url, double timeout = workspaceLoadTimeout) = 0;

  // Runs `script` in the main frame and the content world "marrowfinch.focus".
  virtual void evaluate(const std::string& script, Completion done) = 0;
  // Runs `body` as an asynchronous function with `arguments` (an object whose
  // members become the function's parameters), in the main frame and the world.
  virtual void callAsyncFunction(const std::string& body, const Json& arguments, Completion done) = 0;

  // The view's own find: highlights the next match of `text` (case-insensitive
  // unless asked) and tells whether there was one. `done` may be empty.
  using FindCompletion = std::function<void(bool found)>;
  virtual void findString(const std::string& text, bool backwards, bool wraps, bool caseSensitive,
                          FindCompletion done) = 0;
  // Ends the view's own find and clears its highlight.
  virtual void finishFind() = 0;

  // Scrolls the page by the given pixels (scroll-wheel input caught by views
  // floating over the page; GTK cannot hand the event itself on).
  virtual void scrollBy(double dx, double dy) = 0;
};

}  // namespace mrf
