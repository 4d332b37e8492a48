#pragma once
// Refusals of the release feed and archive download code.
#include <exception>

namespace mrf {

enum class UpdateError { invalidSource, invalidManifest, tooLarge, invalidResponse };

// The enumerator's own name ("invalidManifest"), as support codes show it.
const char* caseName(UpdateError error);

// The exception that carries an UpdateError to the caller.
struct UpdateException : std::exception {
  explicit UpdateException(UpdateError e) : error(e) {}
  const char* what() const noexcept override { return caseName(error); }
  UpdateError error;
};

}  // namespace mrf
