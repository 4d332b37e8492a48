#pragma once
// The one error type of share-link handling, with its fixed user messages.
#include <exception>
#include <string>
#include <string_view>

namespace mrf {

class SharedNoteLinkError : public std::exception {
 public:
  // Cases in their fixed order.
  enum Kind {
    httpStatus,
    inputTooLong,
    malformedURL,
    unsupportedURL,
    multipleLinks,
    invalidWrapper,
    wrapperDepthExceeded,
    invalidRedirect,
    redirectLoop,
    tooManyRedirects,
    unresolvedShortLink,
    loginRequired,
    timedOut,
    cancelled,
    network,
  };

  SharedNoteLinkError(Kind kind, int statusCode = 0)  // NOLINT: implicit from a case
      : kind_(kind), statusCode_(kind == httpStatus ? statusCode : 0) {}
  static SharedNoteLinkError httpStatusCode(int code) { return {httpStatus, code}; }

  Kind kind() const { return kind_; }
  // The HTTP status carried by `httpStatus` (0 for the other cases).
  int statusCode() const { return statusCode_; }
  // The user message (never empty; the status code is not shown).
  std::string_view errorDescription() const { return message(kind_); }
  const char* what() const noexcept override;

  static std::string_view message(Kind kind);
  // Case name for logs ("malformedURL").
  static std::string_view name(Kind kind);

  bool operator==(const SharedNoteLinkError& o) const {
    return kind_ == o.kind_ && statusCode_ == o.statusCode_;
  }
  bool operator==(Kind k) const { return kind_ == k; }

 private:
  Kind kind_;
  int statusCode_;
};

}  // namespace mrf
