/*
 * Checks MediaDownloadError's fixed user messages and its classify function, which maps a caught
 * exception or a PortableError to one of the seven kinds. Helpers build SystemError values in the
 * url, cocoa and posix domains and nest them with std::throw_with_nested. This lets the table show
 * how classify looks through wrapped errors. An underlying error can override the outer one's
 * kind, an outer space error is kept, and only three levels below the given value are examined.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "downloads/MediaDownloadError.h"
#include "platform/Error.h"

namespace mrf {
namespace {

using E = MediaDownloadError;

TEST(MediaDownloadErrorTest, MessagesAreFixed) {
  const std::pair<E::Kind, const char*> table[] = {
      {E::unsupported, "这个资源暂时不能保存。请在笔记中打开图片或视频后重试。"},
      {E::streaming, "这个视频使用流式播放，暂时无法直接保存。"},
      {E::folder, "下载文件夹不可写或已被移动，请在设置中重新选择。"},
      {E::empty, "文件没有完整下载，请检查网络后重试。"},
      {E::network, "下载未完成，请检查网络后重试。"},
      {E::login, "当前资源需要有效登录，请登录后重新下载。"},
      {E::space, "电脑的可用空间不足，请腾出空间后重新下载。"},
  };
  // For each kind, errorDescription and what must both return the same fixed text.
  for (auto [kind, message] : table) {
    EXPECT_STREQ(E(kind).errorDescription(), message);
    EXPECT_STREQ(E(kind).what(), message);
  }
}

PortableError url(long code) { return {errordomain::url, code, "url"}; }
PortableError cocoa(long code) { return {errordomain::cocoa, code, "cocoa"}; }
PortableError posix(long code) { return {errordomain::posix, code, "posix"}; }

// Throws `outer` with `inner` as its underlying error.
std::exception_ptr wrapped(PortableError outer, std::exception_ptr inner) {
  // Rethrowing inner makes it the current exception, so throw_with_nested stores it as the nested
  // exception of the new SystemError. The inner catch then captures that combined exception.
  try {
    std::rethrow_exception(inner);
  } catch (...) {
    try {
      std::throw_with_nested(SystemError(std::move(outer)));
    } catch (...) {
      return std::current_exception();
    }
  }
  return nullptr;
}
std::exception_ptr plain(PortableError e) { return std::make_exception_ptr(SystemError(std::move(e))); }

TEST(MediaDownloadErrorTest, ClassifiesPortableErrors) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    E::Kind expected;
  };
  // Codes that match no rule, unknown exception types and a null exception_ptr all fall back to
  // network. A filesystem_error carrying ENOSPC counts as space, like the posix device-full code.
  const Case cases[] = {
      {"own error unchanged", std::make_exception_ptr(E(E::streaming)), E::streaming},
      {"cocoa out of space", plain(cocoa(640)), E::space},
      {"posix device full", plain(posix(28)), E::space},
      {"url auth required", plain(url(-1013)), E::login},
      {"url cannot create file", plain(url(-3000)), E::folder},
      {"url cannot write file", plain(url(-3003)), E::folder},
      {"url timeout", plain(url(-1001)), E::network},
      {"cocoa other", plain(cocoa(4)), E::network},
      {"posix other", plain(posix(13)), E::network},
      {"url wrapping device full", wrapped(url(-3003), plain(posix(28))), E::space},
      {"url -3003 wrapping other posix", wrapped(url(-3003), plain(posix(5))), E::network},
      {"underlying decides over own login", wrapped(url(-1013), plain(url(-1001))), E::network},
      {"own space wins over underlying", wrapped(cocoa(640), plain(url(-1001))), E::space},
      {"three levels are looked at",
       wrapped(url(-1), wrapped(url(-1), wrapped(url(-1), plain(url(-1013))))), E::login},
      {"a fourth level is not",
       wrapped(url(-1), wrapped(url(-1), wrapped(url(-1), wrapped(url(-3003), plain(posix(28)))))), E::folder},
      {"nested own error", wrapped(url(-1), std::make_exception_ptr(E(E::empty))), E::empty},
      {"errno as filesystem error",
       std::make_exception_ptr(std::filesystem::filesystem_error("x", std::error_code(ENOSPC, std::generic_category()))),
       E::space},
      {"other exception", std::make_exception_ptr(std::runtime_error("boom")), E::network},
      {"nothing", nullptr, E::network},
  };
  for (const Case& c : cases) EXPECT_EQ(E::classify(c.error).kind(), c.expected) << c.name;

  // classify also accepts a PortableError directly, and the value from classifyErrno.
  EXPECT_EQ(E::classify(posix(28)).kind(), E::space);
  EXPECT_EQ(E::classify(url(-3000)).kind(), E::folder);
  EXPECT_EQ(E::classify(classifyErrno(ENOSPC, true)).kind(), E::space);
  // Depth counts from the value given.
  EXPECT_EQ(E::classify(wrapped(url(-3003), plain(posix(28))), 3).kind(), E::folder);
}

}  // namespace
}  // namespace mrf
