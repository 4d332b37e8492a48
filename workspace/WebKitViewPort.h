/*
 * Declares the WebKit-backed WebViewPort. It holds the shared gui::WebView whose WebKitWebView
 * supplies history and find; view() exposes it to callers that need more than the port offers.
 */
#pragma once
// The workspace's web-view port over a real WebKitWebView.
#include <memory>

#include "workspace/WebViewPort.h"

namespace mrf {
namespace gui {
class WebView;
}

class WebKitViewPort final : public WebViewPort {
 public:
  explicit WebKitViewPort(std::shared_ptr<gui::WebView> view);

  gui::WebView& view() const { return *view_; }

  Gtk::Widget& widget() override;
  std::optional<Url> url() const override;
  bool canGoBack() const override;
  bool canGoForward() const override;
  bool isLoading() const override;
  HistoryItemPtr currentHistoryItem() const override;
  std::vector<HistoryItemPtr> backList() const override;
  std::vector<HistoryItemPtr> forwardList() const override;
  void goTo(const HistoryItem& item) override;
  void goBack() override;
  void goForward() override;
  void reload() override;
  void stopLoading() override;
  void load(const Url& url, double timeout = workspaceLoadTimeout) override;
  void evaluate(const std::string& script, Completion done) override;
  void callAsyncFunction(const std::string& body, const Json& arguments, Completion done) override;
  void scrollBy(double dx, double dy) override;
  void findString(const std::string& text, bool backwards, bool wraps, bool caseSensitive,
                  FindCompletion done) override;
  void finishFind() override;

 private:
  // Pairs the find controller's answer signals with queued completions.
  struct FindWatch;
  // Returns the back-forward entry at an offset from the current one, or null.
  HistoryItemPtr itemAt(int index) const;

  std::shared_ptr<gui::WebView> view_;
  // Empty until the first findString; finishFind does nothing while it is empty.
  std::shared_ptr<FindWatch> findWatch_;
};

}  // namespace mrf
