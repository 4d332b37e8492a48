/*
 * Turns an update's stage and byte counts into a clamped fraction and a caption for the user; only
 * the downloading caption uses the counts.
 */
#include "update/UpdateProgress.h"

#include <algorithm>
#include <cmath>

namespace mrf {

std::optional<UpdateProgress::Stage> UpdateProgress::stageFromRaw(int raw) {
  // Raw values 0 to 7 map to the eight stages in declaration order; anything else gives nullopt.
  if (raw < 0 || raw > 7) return std::nullopt;
  return static_cast<Stage>(raw);
}

double UpdateProgress::fraction() const {
  if (total <= 0) return 0;
  return std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
}

std::string UpdateProgress::caption() const {
  switch (stage) {
    case Stage::idle: return "自动更新已启用";
    case Stage::checking: return "正在检查更新";
    case Stage::downloading: {
      int percent = 0;
      if (total >= 1) {
        double ratio = std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
        // Flooring shows 100% only when every byte has arrived, e.g. 999 of 1,000 bytes shows 99%.
        percent = static_cast<int>(std::floor(100 * ratio));
      }
      return formatByteCount(received) + " / " + formatByteCount(total) + " · " + std::to_string(percent) + "%";
    }
    case Stage::verifying: return "正在校验安装包";
    case Stage::preparing: return "正在准备安全安装";
    case Stage::ready: return "将在正常退出后安装，不打断当前阅读。";
    case Stage::current: return "当前已是最新版本";
    case Stage::failed: return "更新未完成，当前版本仍保留。";
  }
  return {};
}

}  // namespace mrf
