/*
 * Implements the display-free panel rules: wrapped keyboard movement and height clamping for the
 * base panel, the item lists of the focus and reading panels, and the reading panel's
 * save-or-revert steps. The items() functions build PanelItem lists top to bottom, which the view
 * classes turn into widgets. change() and toggleComments() first call the stored callback and only
 * update the remembered state once that call returns without throwing. The status string is set on
 * failure and cleared on success.
 */
#include "workspace/PopoverPanels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace mrf {

std::optional<std::size_t> QuietPanelModel::moveTarget(std::size_t visibleCount, std::optional<std::size_t> start,
                                                       int offset) {
  if (visibleCount == 0) return std::nullopt;
  const auto count = static_cast<long long>(visibleCount);
  // Signed arithmetic lets a negative offset work. A start that is missing or out of range counts
  // as index 0.
  long long index = start && *start < visibleCount ? static_cast<long long>(*start) : 0;
  // C++ % keeps the dividend's sign, so target lies in (-count, count) and one addition makes it
  // non-negative. Example: count 3, index 0, offset -1 gives -1, then 2; index 1, offset 7 gives 8
  // % 3 = 2.
  long long target = (index + offset) % count;
  if (target < 0) target += count;
  return static_cast<std::size_t>(target);
}

double QuietPanelModel::columnHeight(double fittingHeight) { return std::max(fittingHeight, minimumHeight); }

// Example: a fitting height of 40 gives 64; a fitting height of 500 with a maximum of 360 gives
// 360, and the rest scrolls.
double QuietPanelModel::preferredHeight(double fittingHeight, double maximumHeight) {
  return std::min(columnHeight(fittingHeight), maximumHeight);
}

// Identifiers read "choice-<title>-<value>", so every button of one choice row shares this prefix.
std::string QuietPanelModel::choicePrefix(const std::string& title) { return "choice-" + title + "-"; }

std::string QuietPanelModel::choiceIdentifier(const std::string& title, const std::string& value) {
  return choicePrefix(title) + value;
}

// ---- focus panel ------------------------------------------------------------

std::string FocusPanelModel::pauseCaption(double pausedUntil, double nowSeconds) {
  // pausedUntil is in milliseconds and now is in seconds. Example: 1000090000 ms is 1000090 s;
  // with now 1000000 that is 90 s, 1.5 minutes, rounded up to 2.
  const double minutes = std::ceil((pausedUntil / 1000.0 - nowSeconds) / 60.0);
  // A pause already past (0 or less) or a non-finite result shows 1 minute.
  const long long m = std::isfinite(minutes) ? std::max<long long>(1, static_cast<long long>(minutes)) : 1;
  return "约 " + std::to_string(m) + " 分钟后恢复";
}

// Only pause, resume and disable get a row; the resume title depends on whether focus is disabled.
std::optional<std::pair<std::string, std::string>> FocusPanelModel::rowFor(FocusAction action, FocusMode mode) {
  switch (action) {
    case FocusAction::pause: return std::pair<std::string, std::string>{"暂停智能专注 30 分钟", "pause"};
    case FocusAction::resume:
      return std::pair<std::string, std::string>{mode == FocusMode::disabled ? "启用智能专注" : "恢复智能专注", "play"};
    case FocusAction::disable: return std::pair<std::string, std::string>{"关闭智能专注", "circle.dashed"};
    default: return std::nullopt;
  }
}

std::vector<PanelItem> FocusPanelModel::items(const std::string& keyword, FocusMode mode, bool canFinish,
                                              double pausedUntil, double nowSeconds) {
  std::vector<PanelItem> out;
  PanelItem status;
  status.kind = PanelItem::Kind::caption;
  status.title = std::string(focusmode::statusTitle(mode));
  out.push_back(status);

  // The pause caption replaces the keyword line; a non-empty keyword shows only when not paused
  // with a positive end time. These lines keep the default caption kind.
  if (mode == FocusMode::paused && pausedUntil > 0) {
    PanelItem line;
    line.title = pauseCaption(pausedUntil, nowSeconds);
    out.push_back(line);
  } else if (!keyword.empty()) {
    PanelItem line;
    line.title = keyword;
    out.push_back(line);
  }

  // Rows follow the order of focusmode::actions; actions without a row are skipped.
  for (FocusAction action : focusmode::actions(mode)) {
    auto row = rowFor(action, mode);
    if (!row) continue;
    PanelItem item;
    item.kind = PanelItem::Kind::row;
    item.title = row->first;
    item.symbol = row->second;
    item.identifier = "focus-" + std::string(focusaction::rawValue(action));
    item.action = action;
    out.push_back(item);
  }

  PanelItem separator;
  separator.kind = PanelItem::Kind::separator;
  out.push_back(separator);

  // The finish row is always present, just disabled when canFinish is false.
  PanelItem finish;
  finish.kind = PanelItem::Kind::row;
  finish.title = "结束本次搜索";
  finish.symbol = "checkmark";
  finish.enabled = canFinish;
  finish.identifier = "focus-finish";
  finish.action = FocusAction::finish;
  out.push_back(finish);
  return out;
}

// ---- reading panel ----------------------------------------------------------

ReadingPanelModel::ReadingPanelModel(Json preferences, bool hideComments, bool canSetComments, Update update,
                                     Comments comments, Settings settings)
    : preferences_(preferences.is_object() ? std::move(preferences) : Json::object()),
      hideComments_(hideComments),
      canSetComments_(canSetComments),
      update_(std::move(update)),
      comments_(std::move(comments)),
      settings_(std::move(settings)) {}

std::string ReadingPanelModel::commentsTitle(bool hideComments) { return hideComments ? "按需展开评论" : "显示评论"; }

// A missing or non-string value falls back to "medium" for readingText and "system" for any other
// key.
std::string ReadingPanelModel::currentValue(const std::string& key) const {
  auto it = preferences_.find(key);
  if (it != preferences_.end() && it->is_string()) return it->get<std::string>();
  return key == "readingText" ? "medium" : "system";
}

std::vector<PanelItem> ReadingPanelModel::items() const {
  std::vector<PanelItem> out;
  // Each choice row is followed by a separator, and its identifier is the preference key.
  auto choices = [&](std::string title, std::vector<PanelChoiceOption> options, const std::string& key) {
    PanelItem item;
    item.kind = PanelItem::Kind::choices;
    item.title = std::move(title);
    item.options = std::move(options);
    item.value = currentValue(key);
    item.identifier = key;
    out.push_back(std::move(item));
    out.push_back(PanelItem{PanelItem::Kind::separator});
  };
  choices(textTitle, {{"小", "small"}, {"中", "medium"}, {"大", "large"}}, "readingText");
  choices(themeTitle, {{"跟随系统", "system"}, {"浅色", "light"}, {"深色", "dark"}}, "readingTheme");

  PanelItem comments;
  comments.kind = PanelItem::Kind::row;
  comments.title = commentsTitle(hideComments_);
  comments.symbol = "text.bubble";
  comments.selected = !hideComments_;
  comments.enabled = canSetComments_;
  comments.identifier = "reading-comments";
  out.push_back(comments);
  // The explanatory caption appears only while the comments row is disabled.
  if (!canSetComments_) {
    PanelItem caption;
    caption.title = commentsCaption;
    out.push_back(caption);
  }
  out.push_back(PanelItem{PanelItem::Kind::separator});

  PanelItem settings;
  settings.kind = PanelItem::Kind::row;
  settings.title = "完整设置…";
  settings.symbol = "slider.horizontal.3";
  settings.identifier = "reading-settings";
  out.push_back(settings);
  return out;
}

ReadingPanelModel::ChangeResult ReadingPanelModel::change(const std::string& key, const std::string& value) {
  ChangeResult result;
  // Any key other than readingText is treated as the theme row.
  result.choiceTitle = key == "readingText" ? textTitle : themeTitle;
  try {
    // A missing callback fails the same way as one that throws.
    if (!update_) throw std::runtime_error("no update");
    update_(Json{{key, value}});
  } catch (...) {
    result.saved = false;
    // preferences_ is still untouched here, so this is the value from before the attempt.
    result.revertTo = currentValue(key);
    status_ = readingFailed;
    return result;
  }
  // The choice is remembered only after the update succeeded.
  preferences_[key] = value;
  status_.clear();
  result.saved = true;
  result.revertTo = value;
  return result;
}

bool ReadingPanelModel::toggleComments() {
  try {
    if (!comments_) throw std::runtime_error("no comments");
    comments_(!hideComments_);
  } catch (...) {
    status_ = commentsFailed;
    return false;
  }
  // The flag flips only after the callback accepted the new value.
  hideComments_ = !hideComments_;
  status_.clear();
  return true;
}

// Without a settings callback this does nothing.
void ReadingPanelModel::openSettings() const {
  if (settings_) settings_();
}

}  // namespace mrf
