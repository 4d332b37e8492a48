#pragma once
// A stored value with the wrong shape: a missing member, a value of the wrong
// kind, a malformed identifier or raw text.
#include <stdexcept>

namespace mrf {

struct DecodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace mrf
