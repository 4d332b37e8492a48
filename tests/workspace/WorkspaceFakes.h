/*
 * Fakes for the workspace tests: a web-view port that keeps a history list with a current index
 * and records each command as a count or a vector entry. It holds script and find completions
 * unanswered, so that a test can finish them later with the result it chooses. Its history entries
 * equal only themselves, and a shell records what the workspace sends it. Tests set fields such as
 * current, back and loading directly and read the recorded vectors afterwards.
 */
#pragma once
// Test doubles of the workspace's surroundings: a clock on virtual time, a
// web-view port that records what the workspace asks of it, and a shell that
// records its callbacks.
#include <gtkmm.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/VirtualClock.h"
#include "workspace/WebViewPort.h"

namespace mrf::test {

// A history entry of the fake view: itself, whatever its URL.
class FakeHistoryItem final : public HistoryItem {
 public:
  explicit FakeHistoryItem(Url address) : address_(std::move(address)) {}
  std::optional<Url> url() const override { return address_; }
  // Identity comparison: two visits to the same URL are still two different entries.
  bool sameEntry(const HistoryItem& other) const override { return &other == this; }

 private:
  Url address_;
};

class FakeWebViewPort final : public WebViewPort {
 public:
  struct Call {
    std::string body;
    Json arguments;
    Completion done;
  };

  FakeWebViewPort() { view.set_size_request(200, 200); }

  Gtk::Widget& widget() override { return view; }
  std::optional<Url> url() const override { return current; }
  bool canGoBack() const override { return back; }
  bool canGoForward() const override { return forwardAvailable; }
  bool isLoading() const override { return loading; }
  // While historyIndex holds its none value it exceeds the size, and no item is returned.
  HistoryItemPtr currentHistoryItem() const override {
    return historyIndex < history.size() ? history[historyIndex] : nullptr;
  }
  std::vector<HistoryItemPtr> backList() const override {
    std::vector<HistoryItemPtr> items;
    // Nearest entry first: with index 2 it yields entries 1 then 0; min caps the index at the
    // history's size.
    for (std::size_t i = std::min(historyIndex, history.size()); i > 0; --i) items.push_back(history[i - 1]);
    return items;
  }
  std::vector<HistoryItemPtr> forwardList() const override {
    std::vector<HistoryItemPtr> items;
    // Forward entries in order, starting right after the current one.
    for (std::size_t i = historyIndex + 1; i < history.size(); ++i) items.push_back(history[i]);
    return items;
  }
  // Every entry that sameEntry matches becomes current and counts a jump; an item not in the
  // history changes nothing.
  void goTo(const HistoryItem& item) override {
    for (std::size_t i = 0; i < history.size(); ++i) {
      if (history[i]->sameEntry(item)) {
        historyIndex = i;
        current = item.url();
        ++historyJumps;
      }
    }
  }
  // Appends an entry after the current one (dropping the entries ahead) and makes it current.
  HistoryItemPtr visit(const Url& address) {
    // With history [a, b, c] and index 0, visiting d gives [a, d] and index 1; with no current
    // entry nothing is cut.
    if (historyIndex < history.size()) history.resize(historyIndex + 1);
    history.push_back(std::make_shared<FakeHistoryItem>(address));
    historyIndex = history.size() - 1;
    current = address;
    return history.back();
  }

  void goBack() override { ++backs; }
  void goForward() override { ++forwards; }
  void reload() override { ++reloads; }
  void stopLoading() override { ++stops; }
  void load(const Url& target, double timeout) override {
    loads.push_back(target);
    timeouts.push_back(timeout);
  }
  // Completions are stored, not called; tests answer them through evaluations or calls, as the
  // failure and find tests do.
  void evaluate(const std::string& script, Completion done) override {
    evaluations.push_back(Call{script, nullptr, std::move(done)});
  }
  void callAsyncFunction(const std::string& body, const Json& arguments, Completion done) override {
    calls.push_back(Call{body, arguments, std::move(done)});
  }
  void scrollBy(double dx, double dy) override { scrolls.emplace_back(dx, dy); }
  struct Find {
    std::string text;
    bool backwards, wraps, caseSensitive;
    FindCompletion done;
  };
  void findString(const std::string& text, bool backwards, bool wraps, bool caseSensitive,
                  FindCompletion done) override {
    finds.push_back(Find{text, backwards, wraps, caseSensitive, std::move(done)});
  }
  void finishFind() override { ++findsFinished; }

  Gtk::Box view;
  std::optional<Url> current;
  bool back = false;
  bool forwardAvailable = false;
  bool loading = false;
  int backs = 0, forwards = 0, reloads = 0, stops = 0, historyJumps = 0;
  std::vector<HistoryItemPtr> history;
  // The largest size_t value, which every index check here treats as no current entry.
  std::size_t historyIndex = static_cast<std::size_t>(-1);  // none
  std::vector<Url> loads;
  std::vector<double> timeouts;
  std::vector<Call> evaluations;
  std::vector<Call> calls;
  std::vector<std::pair<double, double>> scrolls;
  std::vector<Find> finds;
  int findsFinished = 0;
};

// Records what the workspace asks of the shell.
struct RecordingShell {
  std::vector<Json> sent;
  int settingsOpened = 0;
  std::vector<std::string> windowActions;
  std::vector<Json> preferencePatches;
  std::vector<bool> themes;
  std::vector<std::string> mediaActions;

  std::vector<std::string> commandNames() const {
    std::vector<std::string> names;
    for (const auto& payload : sent) {
      // Only payloads with a command key count; a command with no name adds an empty string.
      if (payload.contains("command")) names.push_back(payload["command"].value("name", ""));
    }
    return names;
  }
};

}  // namespace mrf::test
