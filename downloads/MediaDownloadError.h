#pragma once
// The one error type of the media downloads: seven cases, each with its fixed
// user message, and the classifier that maps system errors onto them.
#include <exception>

#include "platform/Error.h"

namespace mrf {

class MediaDownloadError : public std::exception {
 public:
  enum Kind { unsupported, streaming, folder, empty, network, login, space };

  explicit MediaDownloadError(Kind kind) noexcept : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  // The fixed user message of the case.
  const char* errorDescription() const noexcept { return message(kind_); }
  const char* what() const noexcept override { return errorDescription(); }
  static const char* message(Kind kind) noexcept;

  // Maps any error onto the seven cases. An error thrown with
  // std::throw_with_nested carries its cause the way an underlying error does;
  // at most three nested levels below `error` are looked at. Never throws.
  static MediaDownloadError classify(std::exception_ptr error, int depth = 0) noexcept;
  // The same for a bare portable error (no underlying error).
  static MediaDownloadError classify(const PortableError& error) noexcept;

  bool operator==(const MediaDownloadError& other) const noexcept { return kind_ == other.kind_; }
  bool operator==(Kind kind) const noexcept { return kind_ == kind; }

 private:
  Kind kind_;
};

}  // namespace mrf
