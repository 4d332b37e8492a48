/*
 * Tests the failure and progress texts shown to the user. InstallIssue messages are checked first.
 * UpdateFailure turns error values and thrown exceptions into a title, guidance and a four-line
 * technical text that leaves out the error's own detail. UpdateProgress maps raw stages and
 * formats a fraction and a caption. BoundedUpdateDownload throttles progress reports and enforces
 * a size cap.
 */
#include "platform/Error.h"
#include "platform/Json.h"
#include "update/InstallIssue.h"
#include "update/SignedUpdates.h"
#include "update/UpdateError.h"
#include "update/UpdateFailure.h"
#include "update/UpdateProgress.h"
#include "update/WebBase64.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace mrf {
namespace {

// Splits on '\n' and keeps empty pieces: "a\nb" gives {"a", "b"}, and a trailing newline would
// give an extra empty last line, failing the four-line check.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(InstallIssue, Messages) {
  EXPECT_STREQ(message(InstallIssue::archive), "安装包结构无法验证，保留当前版本。");
  EXPECT_STREQ(message(InstallIssue::location), "此位置不能自动更新。请将应用放入本机应用程序目录后重试。");
  EXPECT_STREQ(message(InstallIssue::permission), "没有安装位置的写入权限。可从官网下载；不会请求管理员密码。");
  EXPECT_STREQ(message(InstallIssue::stale), "后台已暂停或更换此版本，未进行安装。");
  EXPECT_STREQ(message(InstallIssue::running), "另一个应用实例仍在运行，稍后退出时再安装。");
  EXPECT_STREQ(message(InstallIssue::transaction), "安装未完成，当前版本和恢复备份仍保留。");
  // Only identity's message is checked for being non-empty rather than for its exact text.
  EXPECT_GT(std::string(message(InstallIssue::identity)).size(), 0u);
}

// Install issues use their own message as guidance, and each listed UpdateError shares the
// verification guidance. In the url domain, -1200 and -1204 take the secure-connection title while
// -1199 and -1205 fall to network. The same style of code in the cocoa domain is classed as
// unexpected.
TEST(UpdateFailure, ClassifiesEveryKindOfError) {
  using namespace std::chrono;
  // The time includes milliseconds, which the technical text drops; it shows whole seconds with a
  // Z suffix.
  const auto date = sys_days{year{2026} / 3 / 1} + hours{8} + minutes{15} + seconds{30} + milliseconds{700};
  struct Case {
    UpdateErrorValue error;
    const char* title;
    std::string guidance;
    const char* code;
  };
  const std::string verification = "版本信息或安装包未通过安全校验。未安装，也不会覆盖当前版本；可稍后重试或从官网下载。";
  const std::string secure = "请检查网络或代理后重试。不会跳过证书验证，当前版本仍可使用。";
  const std::string network = "检查网络后重试，或稍后从官网下载；当前版本和登录仍保留。";
  const std::string other = "可重试或从官网下载。当前版本、登录与设置仍保留。";
  const std::vector<Case> cases = {
      {InstallIssue::location, "安装位置暂不可写", message(InstallIssue::location), "install.location"},
      {InstallIssue::permission, "安装位置暂不可写", message(InstallIssue::permission), "install.permission"},
      {InstallIssue::running, "另一个版本仍在运行", message(InstallIssue::running), "install.running"},
      {InstallIssue::stale, "安装尚未完成", message(InstallIssue::stale), "install.stale"},
      {InstallIssue::archive, "安装尚未完成", message(InstallIssue::archive), "install.archive"},
      {UpdateError::invalidManifest, "更新文件无法验证", verification, "verification.invalidManifest"},
      {UpdateError::tooLarge, "更新文件无法验证", verification, "verification.tooLarge"},
      {PortableError{errordomain::url, -1200, ""}, "更新安全连接未建立", secure, "NSURLErrorDomain · -1200"},
      {PortableError{errordomain::url, -1204, ""}, "更新安全连接未建立", secure, "NSURLErrorDomain · -1204"},
      {PortableError{errordomain::url, -1199, ""}, "更新网络连接未完成", network, "NSURLErrorDomain · -1199"},
      {PortableError{errordomain::url, -1205, ""}, "更新网络连接未完成", network, "NSURLErrorDomain · -1205"},
      {PortableError{errordomain::url, -1009, ""}, "更新网络连接未完成", network, "NSURLErrorDomain · -1009"},
      {PortableError{errordomain::cocoa, -1202, ""}, "更新暂未完成", other, "update.unexpected · -1202"},
      {PortableError{errordomain::cocoa, 260, ""}, "更新暂未完成", other, "update.unexpected · 260"},
  };
  for (const auto& c : cases) {
    UpdateFailure f(c.error, date);
    EXPECT_EQ(f.title, c.title) << c.code;
    EXPECT_EQ(f.guidance, c.guidance) << c.code;
    // The technical text is the title, the code line, the time line and a fixed closing line, in
    // that order.
    auto l = lines(f.technical);
    ASSERT_EQ(l.size(), 4u) << c.code;
    EXPECT_EQ(l[0], c.title);
    EXPECT_EQ(l[1], std::string("技术码：") + c.code);
    EXPECT_EQ(l[2], "时间：2026-03-01T08:15:30Z");
    EXPECT_EQ(l[3], "未记录账号、令牌、网址参数或文件路径。");
  }
}

TEST(UpdateFailure, ReadsThrownErrors) {
  // Each error is wrapped in an exception_ptr, the form a catch site would pass on.
  auto failure = [](auto e) { return UpdateFailure(std::make_exception_ptr(e)); };
  EXPECT_EQ(failure(InstallIssueError(InstallIssue::identity)).title, "安装尚未完成");
  EXPECT_EQ(failure(UpdateException(UpdateError::invalidResponse)).title, "更新文件无法验证");
  // A cancellation is an unexpected error, whichever form it takes.
  auto cancelled = failure(SystemError(cancellationError()));
  EXPECT_EQ(cancelled.title, "更新暂未完成");
  EXPECT_EQ(lines(cancelled.technical)[1].rfind("技术码：update.unexpected · ", 0), 0u);
  // A cancelled transfer counts as a network failure, unlike the general cancellation above.
  EXPECT_EQ(failure(SystemError(transferCancelledError())).title, "更新网络连接未完成");
  // A JSON error reports code 3840 and a base64 error code 1, both under update.unexpected.
  EXPECT_EQ(lines(failure(JsonError("bad")).technical)[1], "技术码：update.unexpected · 3840");
  EXPECT_EQ(lines(failure(WebBase64Error()).technical)[1], "技术码：update.unexpected · 1");
  // No error text of its own enters the texts.
  auto detailed = failure(SystemError(PortableError{errordomain::url, -1009, "https://secret.example/?token=1"}));
  EXPECT_EQ(detailed.technical.find("secret"), std::string::npos);
}

TEST(UpdateProgress, StagesFractionAndCaption) {
  using S = UpdateProgress::Stage;
  // Raw values run from 0 to 7: 5 is ready and 7 is failed, while 8 and -1 give an empty optional.
  EXPECT_EQ(UpdateProgress::stageFromRaw(5), S::ready);
  EXPECT_FALSE(UpdateProgress::stageFromRaw(8));
  EXPECT_FALSE(UpdateProgress::stageFromRaw(-1));
  EXPECT_EQ(UpdateProgress::rawValue(S::failed), 7);

  // A total of zero gives 0 instead of dividing. Received above the total clamps to 1, and 1 of 4
  // gives 0.25.
  EXPECT_EQ((UpdateProgress{S::downloading, 5, 0}).fraction(), 0);
  EXPECT_EQ((UpdateProgress{S::downloading, 20, 10}).fraction(), 1);
  EXPECT_DOUBLE_EQ((UpdateProgress{S::downloading, 1, 4}).fraction(), 0.25);

  // Below 1000 bytes the byte unit is used. Kilobytes are decimal and rounded to whole numbers, so
  // 1500 shows as 2 KB. Megabytes get one decimal, so 30000000 shows as 30.0 MB. The percentage
  // clamps at 100, and 999 of 1000 truncates to 99 rather than rounding up.
  EXPECT_EQ((UpdateProgress{S::downloading, 0, 0}).caption(), "0 字节 / 0 字节 · 0%");
  EXPECT_EQ((UpdateProgress{S::downloading, 30000000, 20000000}).caption(), "30.0 MB / 20.0 MB · 100%");
  EXPECT_EQ((UpdateProgress{S::downloading, 1500, 3000}).caption(), "2 KB / 3 KB · 50%");
  EXPECT_EQ((UpdateProgress{S::downloading, 999, 1000}).caption(), "999 字节 / 1 KB · 99%");
  EXPECT_EQ((UpdateProgress{S::verifying, 0, 0}).caption(), "正在校验安装包");
  EXPECT_EQ((UpdateProgress{S::idle, 0, 0}).caption(), "自动更新已启用");
  EXPECT_EQ((UpdateProgress{S::ready, 0, 0}).caption(), "将在正常退出后安装，不打断当前阅读。");
  EXPECT_EQ((UpdateProgress{S::failed, 0, 0}).caption(), "更新未完成，当前版本仍保留。");
}

TEST(BoundedUpdateDownload, ThrottlesReportsAndEnforcesTheCap) {
  std::vector<UpdateProgress> reports;
  // Cap of 1000 bytes, created at time 10.0.
  BoundedUpdateDownload d(1000, [&](const UpdateProgress& p) { reports.push_back(p); }, 10.0);
  EXPECT_TRUE(d.didWriteData(100, 1000, 10.1));  // within 0.2 s of creation
  EXPECT_TRUE(reports.empty());
  // 0.25 s after creation, past the 0.2 s hold, so this one is reported.
  EXPECT_TRUE(d.didWriteData(200, 1000, 10.25));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.back(), (UpdateProgress{UpdateProgress::Stage::downloading, 200, 1000}));
  EXPECT_TRUE(d.didWriteData(300, 1000, 10.35));  // 0.1 s after the last report
  EXPECT_EQ(reports.size(), 1u);
  // Fewer bytes than already reported give no report even after 0.35 s.
  EXPECT_TRUE(d.didWriteData(150, 1000, 10.6));  // never backwards
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_TRUE(d.didWriteData(1000, 1000, 10.61));  // reaching the size is never held back
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.back().received, 1000);

  // Without a callback only the cap matters. 1001 bytes received, or an expected total of 1001,
  // exceeds the 1000 cap and returns false. An unknown total of -1 with nothing received passes.
  BoundedUpdateDownload capped(1000, nullptr, 0);
  EXPECT_FALSE(capped.didWriteData(1001, -1, 1));
  EXPECT_FALSE(capped.didWriteData(0, 1001, 1));
  EXPECT_TRUE(capped.didWriteData(0, -1, 1));
}

}  // namespace
}  // namespace mrf
