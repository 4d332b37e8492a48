/*
 * Turns failures from media downloads into one of a few kinds, each with a fixed message for the
 * user. classify on a thrown value passes a MediaDownloadError through unchanged. Any other thrown
 * value is converted to a PortableError and checked for lack of space, then the check descends
 * into nested exceptions, and finally the error's own domain and code decide. The PortableError
 * overload skips the nesting step. Every path returns a kind, falling back to network.
 */
#include "downloads/MediaDownloadError.h"

#include <filesystem>
#include <system_error>
#include <typeinfo>

namespace mrf {

const char* MediaDownloadError::message(Kind kind) noexcept {
  switch (kind) {
    case unsupported: return "这个资源暂时不能保存。请在笔记中打开图片或视频后重试。";
    case streaming: return "这个视频使用流式播放，暂时无法直接保存。";
    case folder: return "下载文件夹不可写或已被移动，请在设置中重新选择。";
    case empty: return "文件没有完整下载，请检查网络后重试。";
    case network: return "下载未完成，请检查网络后重试。";
    case login: return "当前资源需要有效登录，请登录后重新下载。";
    case space: return "电脑的可用空间不足，请腾出空间后重新下载。";
  }
  // Reached only for a Kind value outside the listed cases; it returns the network text.
  return "下载未完成，请检查网络后重试。";
}

namespace {

bool isSpace(const PortableError& e) {
  return e.is(errordomain::cocoa, cocoaerror::fileWriteOutOfSpace) || e.is(errordomain::posix, 28);
}

// Steps after the underlying-error test: decided by the error's own domain and code.
MediaDownloadError byOwnCode(const PortableError& e) {
  if (e.is(errordomain::url, urlerror::userAuthenticationRequired)) return MediaDownloadError(MediaDownloadError::login);
  // Errors outside the url domain, other than lack of space, all become network.
  if (e.domain != errordomain::url) return MediaDownloadError(MediaDownloadError::network);
  if (e.code == urlerror::cannotCreateFile || e.code == urlerror::cannotWriteToFile)
    return MediaDownloadError(MediaDownloadError::folder);
  return MediaDownloadError(MediaDownloadError::network);
}

// The platform error form of a thrown value.
PortableError portableForm(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SystemError& e) {
    return e.error;
  } catch (const std::filesystem::filesystem_error& e) {
    // System and generic category codes are treated as errno values.
    if (e.code().category() == std::system_category() || e.code().category() == std::generic_category())
      return classifyErrno(e.code().value());
    return PortableError{e.code().category().name(), e.code().value(), e.what()};
  } catch (const std::system_error& e) {
    if (e.code().category() == std::system_category() || e.code().category() == std::generic_category())
      return classifyErrno(e.code().value());
    return PortableError{e.code().category().name(), e.code().value(), e.what()};
  } catch (const std::exception& e) {
    // Other standard exceptions use their dynamic type name as the domain, with code 1.
    return PortableError{typeid(e).name(), 1, e.what()};
  } catch (...) {
    return PortableError{"mrf.unknown", 1, "unknown error"};
  }
}

// Returns the exception wrapped inside error, or null when error carries no nested one.
std::exception_ptr underlying(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::nested_exception& nested) {
    return nested.nested_ptr();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

MediaDownloadError MediaDownloadError::classify(std::exception_ptr error, int depth) noexcept {
  if (!error) return MediaDownloadError(network);
  try {
    std::rethrow_exception(error);
  } catch (const MediaDownloadError& e) {
    return e;
  } catch (...) {
  }
  try {
    PortableError form = portableForm(error);
    // The space check runs on the outer error before descending, so it wins over whatever the
    // inner error would give.
    if (isSpace(form)) return MediaDownloadError(space);
    // Starting from depth 0, at most three nested levels are examined. The innermost result
    // replaces the outer classification entirely.
    if (depth <= 2) {
      if (std::exception_ptr inner = underlying(error)) return classify(inner, depth + 1);
    }
    return byOwnCode(form);
  } catch (...) {
    return MediaDownloadError(network);
  }
}

MediaDownloadError MediaDownloadError::classify(const PortableError& error) noexcept {
  if (isSpace(error)) return MediaDownloadError(space);
  return byOwnCode(error);
}

}  // namespace mrf
