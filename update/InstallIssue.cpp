/*
 * Maps the update and install error cases to stable case names, and maps each install issue to the
 * fixed Chinese message shown to the user.
 */
#include "update/InstallIssue.h"

#include "update/UpdateError.h"

namespace mrf {

const char* caseName(UpdateError error) {
  switch (error) {
    case UpdateError::invalidSource: return "invalidSource";
    case UpdateError::invalidManifest: return "invalidManifest";
    case UpdateError::tooLarge: return "tooLarge";
    case UpdateError::invalidResponse: return "invalidResponse";
  }
  // Reached only for a value outside the listed cases, such as a cast integer; it falls back to a
  // real name instead of returning null.
  return "invalidResponse";
}

const char* caseName(InstallIssue issue) {
  switch (issue) {
    case InstallIssue::archive: return "archive";
    case InstallIssue::identity: return "identity";
    case InstallIssue::location: return "location";
    case InstallIssue::permission: return "permission";
    case InstallIssue::stale: return "stale";
    case InstallIssue::running: return "running";
    case InstallIssue::transaction: return "transaction";
  }
  return "transaction";
}

// These texts are what InstallIssueError::what() returns, so editing one changes the exception's
// text as well.
const char* message(InstallIssue issue) {
  switch (issue) {
    case InstallIssue::archive: return "安装包结构无法验证，保留当前版本。";
    case InstallIssue::identity: return "新版应用身份与签名不一致，保留当前版本。";
    case InstallIssue::location: return "此位置不能自动更新。请将应用放入本机应用程序目录后重试。";
    case InstallIssue::permission: return "没有安装位置的写入权限。可从官网下载；不会请求管理员密码。";
    case InstallIssue::stale: return "后台已暂停或更换此版本，未进行安装。";
    case InstallIssue::running: return "另一个应用实例仍在运行，稍后退出时再安装。";
    case InstallIssue::transaction: return "安装未完成，当前版本和恢复备份仍保留。";
  }
  return "安装未完成，当前版本和恢复备份仍保留。";
}

}  // namespace mrf
