/*
 * Builds the account menu as plain data and picks why an account switch must wait. The menu is a
 * fixed top entry and separator, one row per registry profile in order, then a separator and the
 * add and rename entries. The refusal check returns the first reason that holds. Only the first
 * two reasons get a notice.
 */
#include "app/AccountMenu.h"

namespace mrf {

std::vector<AccountMenuItem> accountMenuItems(const AccountProfiles& registry, const Uuid& current) {
  using K = AccountMenuItem::Kind;
  std::vector<AccountMenuItem> items{{K::openCurrent, "登录或查看当前账号", std::nullopt, false},
                                     {K::separator, {}, std::nullopt, false}};
  for (const auto& profile : registry.profiles) {
    const bool isCurrent = profile.id == current;
    // The identity is the profile id's string form. Only a profile equal to `current` gets the
    // suffix and the check, so a `current` matching no profile leaves every row unchecked.
    items.push_back({K::account, isCurrent ? profile.name + "（当前）" : profile.name, profile.id.string(), isCurrent});
  }
  items.push_back({K::separator, {}, std::nullopt, false});
  items.push_back({K::add, "添加账号…", std::nullopt, false});
  items.push_back({K::rename, "重命名当前账号…", std::nullopt, false});
  return items;
}

std::string suggestedAccountName(const AccountProfiles& registry) {
  // Existing profiles plus one: with two profiles the suggestion ends in 3.
  return "账号 " + std::to_string(registry.profiles.size() + 1);
}

SwitchRefusal switchRefusal(bool downloadBusy, bool videoFullScreen, bool unsentContent) {
  if (downloadBusy) return SwitchRefusal::downloading;
  if (videoFullScreen) return SwitchRefusal::videoFullScreen;
  if (unsentContent) return SwitchRefusal::unsentContent;
  return SwitchRefusal::none;
}

std::optional<std::string> switchRefusalNotice(SwitchRefusal refusal) {
  switch (refusal) {
    case SwitchRefusal::downloading: return "正在下载，请在下载结束后切换账号。";
    case SwitchRefusal::videoFullScreen: return "请退出视频全屏后切换账号。";
    // Unsent content and none land here and get no notice.
    default: return std::nullopt;
  }
}

}  // namespace mrf
