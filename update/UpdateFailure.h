#pragma once
// Turns any error of a check, download or preparation into the texts the user
// and support see.
#include "platform/Error.h"
#include "update/InstallIssue.h"
#include "update/UpdateError.h"

#include <chrono>
#include <exception>
#include <string>
#include <variant>

namespace mrf {

// An update-side error in the form the classification reads: one of our own
// refusals, or any other error in its system form (domain and code).
using UpdateErrorValue = std::variant<InstallIssue, UpdateError, PortableError>;

// Reads a thrown error: InstallIssueError, UpdateException, SystemError keep
// their values; the JSON reader's error becomes NSCocoaErrorDomain 3840, a
// base64url or key error its own domain and code, anything else an unknown
// error of code 0.
UpdateErrorValue updateErrorValue(std::exception_ptr error);

// A cancellation error for an operation that was cancelled after its transfer
// had already ended.
PortableError cancellationError();

struct UpdateFailure {
  std::string title;
  std::string guidance;
  std::string technical;

  explicit UpdateFailure(const UpdateErrorValue& error,
                         std::chrono::system_clock::time_point date = std::chrono::system_clock::now());
  explicit UpdateFailure(std::exception_ptr error,
                         std::chrono::system_clock::time_point date = std::chrono::system_clock::now())
      : UpdateFailure(updateErrorValue(error), date) {}

  bool operator==(const UpdateFailure&) const = default;
};

// "2026-03-01T08:15:30Z".
std::string internetDateTime(std::chrono::system_clock::time_point date);

}  // namespace mrf
