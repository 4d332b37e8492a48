/*
 * Maps each error kind to a fixed user-facing message and to a case-name string for logs, and
 * what() hands out the message. Both switches list every enumerator; the trailing returns are
 * reached only for a value outside the enum (for example one made by a cast), and then fall back
 * to the `network` text and name.
 */
#include "web/SharedNoteLinkError.h"

namespace mrf {

// The status code carried by `httpStatus` never appears in the text, so every status gets the same
// message.
std::string_view SharedNoteLinkError::message(Kind kind) {
  switch (kind) {
    case httpStatus: return "小红书暂时无法打开这条分享链接";
    case inputTooLong: return "分享内容或链接过长";
    case malformedURL: return "分享链接格式不完整或包含不安全字符";
    case unsupportedURL: return "请粘贴小红书笔记链接或官方分享短链接";
    case multipleLinks: return "分享内容包含多个不同链接，请一次打开一篇笔记";
    case invalidWrapper: return "Marrowfinch分享链接需要且只能包含一个有效的 url 参数";
    case wrapperDepthExceeded: return "分享链接嵌套过多，请复制原始小红书链接";
    case invalidRedirect: return "分享链接跳转到了不支持的地址";
    case redirectLoop: return "分享链接出现了循环跳转";
    case tooManyRedirects: return "分享链接跳转次数过多";
    case unresolvedShortLink: return "未能从分享链接找到对应笔记";
    case loginRequired: return "小红书要求在应用页面中完成正常登录或验证";
    case timedOut: return "解析分享链接超时，请稍后重试";
    case cancelled: return "已取消打开分享链接";
    case network: return "暂时无法连接小红书，请检查网络后重试";
  }
  return "暂时无法连接小红书，请检查网络后重试";
}

std::string_view SharedNoteLinkError::name(Kind kind) {
  switch (kind) {
    case httpStatus: return "httpStatus";
    case inputTooLong: return "inputTooLong";
    case malformedURL: return "malformedURL";
    case unsupportedURL: return "unsupportedURL";
    case multipleLinks: return "multipleLinks";
    case invalidWrapper: return "invalidWrapper";
    case wrapperDepthExceeded: return "wrapperDepthExceeded";
    case invalidRedirect: return "invalidRedirect";
    case redirectLoop: return "redirectLoop";
    case tooManyRedirects: return "tooManyRedirects";
    case unresolvedShortLink: return "unresolvedShortLink";
    case loginRequired: return "loginRequired";
    case timedOut: return "timedOut";
    case cancelled: return "cancelled";
    case network: return "network";
  }
  return "network";
}

// The pointer stays valid for the whole program because it points into a string literal, not into
// this object.
const char* SharedNoteLinkError::what() const noexcept {
  // The messages are string literals, so the view is NUL-terminated.
  return message(kind_).data();
}

}  // namespace mrf
