#pragma once
// Display-free models of the popover panels: keyboard movement and sizing of the
// base panel, and the content and choice rules of the focus and reading panels.
// The widgets in PopoverPanelViews build themselves from these.
#include "platform/Json.h"
#include "workspace/WorkspaceState.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mrf {

struct QuietPanelModel {
  static constexpr double defaultWidth = 252;
  static constexpr double defaultMaximumHeight = 360;
  static constexpr double minimumHeight = 64;
  static constexpr double columnSpacing = 3;
  static constexpr double columnInset = 10;
  static constexpr double rowHeight = 38;
  static constexpr double choiceHeight = 36;

  // Index of the row that `move(from:offset:)` focuses among `visibleCount`
  // rows; `start` is the moving row's index among them (none: 0). Wraps at both
  // ends; none when there is no visible row.
  static std::optional<std::size_t> moveTarget(std::size_t visibleCount, std::optional<std::size_t> start, int offset);
  // Height of the column after fitting: its fitting height, at least 64.
  static double columnHeight(double fittingHeight);
  // Preferred content height: the column's height up to the maximum; more scrolls.
  static double preferredHeight(double fittingHeight, double maximumHeight);
  // Identifier of a choice button and the prefix shared by one choice row.
  static std::string choiceIdentifier(const std::string& title, const std::string& value);
  static std::string choicePrefix(const std::string& title);
  static const char* selectedValueText(bool on) { return on ? "已选" : "未选"; }
};

struct PanelChoiceOption {
  std::string label;
  std::string value;
};

// One element of a fixed panel, top to bottom.
struct PanelItem {
  enum class Kind { caption, row, separator, choices };
  Kind kind = Kind::caption;
  std::string title;  // caption text, row title, or the choice row's caption
  std::string symbol;
  bool selected = false;
  bool enabled = true;
  std::string identifier;
  std::vector<PanelChoiceOption> options;  // choices
  std::string value;                       // choices: the selected value
  std::optional<FocusAction> action;       // focus rows
};

struct FocusPanelModel {
  // "约 m 分钟后恢复": m = ceil((pausedUntil/1000 - now) / 60), at least 1.
  static std::string pauseCaption(double pausedUntilMilliseconds, double nowSeconds);
  // Title and symbol of a focus command row; none for actions without a row.
  static std::optional<std::pair<std::string, std::string>> rowFor(FocusAction action, FocusMode mode);
  static std::vector<PanelItem> items(const std::string& keyword, FocusMode mode, bool canFinish, double pausedUntil,
                                      double nowSeconds);
};

class ReadingPanelModel {
 public:
  using Update = std::function<void(const Json& patch)>;  // may throw
  using Comments = std::function<void(bool hide)>;        // may throw
  using Settings = std::function<void()>;

  static constexpr const char* textTitle = "笔记正文字号";
  static constexpr const char* themeTitle = "外观";
  static constexpr const char* readingFailed = "阅读偏好未保存，请重试";
  static constexpr const char* commentsFailed = "评论偏好未保存，请重试";
  static constexpr const char* commentsCaption = "专注停用或此页未启用时，评论跟随原站";

  ReadingPanelModel(Json preferences, bool hideComments, bool canSetComments, Update update, Comments comments,
                    Settings settings);

  std::vector<PanelItem> items() const;

  struct ChangeResult {
    bool saved = false;
    std::string choiceTitle;  // the choice row to put back on failure
    std::string revertTo;     // the value it returns to
  };
  // A reading choice: patch {key: value}; on success remembered and the status
  // cleared, on a thrown error the value to revert to and the failure status.
  ChangeResult change(const std::string& key, const std::string& value);
  // The comments row: asks to store !hideComments; true when it was stored.
  bool toggleComments();
  void openSettings() const;

  static std::string commentsTitle(bool hideComments);
  std::string currentValue(const std::string& key) const;

  const Json& preferences() const { return preferences_; }
  bool hideComments() const { return hideComments_; }
  bool canSetComments() const { return canSetComments_; }
  const std::string& status() const { return status_; }

 private:
  Json preferences_;
  bool hideComments_;
  bool canSetComments_;
  Update update_;
  Comments comments_;
  Settings settings_;
  std::string status_;
};

}  // namespace mrf
