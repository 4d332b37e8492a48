#pragma once
// The account menu's items and the order of the account switch's refusals, as
// data the GTK side renders and acts on.
#include <optional>
#include <string>
#include <vector>

#include "store/AccountProfiles.h"

namespace mrf {

struct AccountMenuItem {
  enum class Kind { openCurrent, separator, account, add, rename };
  Kind kind;
  std::string title;                    // as shown, user text unescaped
  std::optional<std::string> identity;  // an account's upper-case UUID
  bool checked = false;
  bool operator==(const AccountMenuItem&) const = default;
};

// "登录或查看当前账号", the accounts in registry order (the current one marked
// "（当前）" and checked), then "添加账号…" and "重命名当前账号…".
std::vector<AccountMenuItem> accountMenuItems(const AccountProfiles& registry, const Uuid& current);

// The name the add prompt offers: "账号 " and the number the new account gets.
std::string suggestedAccountName(const AccountProfiles& registry);

// Why a switch may not go ahead now, checked in this order.
enum class SwitchRefusal { none, downloading, videoFullScreen, unsentContent };
SwitchRefusal switchRefusal(bool downloadBusy, bool videoFullScreen, bool unsentContent);
// The workspace notice of a refusal that needs no decision.
std::optional<std::string> switchRefusalNotice(SwitchRefusal refusal);

}  // namespace mrf
