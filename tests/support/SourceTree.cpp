/*
 * Builds paths from the repository root or the build tree. Each is taken from an environment
 * variable when that is set and non-empty, otherwise from a directory fixed at compile time.
 */
#include "tests/support/SourceTree.h"

#include <cstdlib>

namespace mrf::test {

std::filesystem::path sourceRoot() {
  // An empty variable counts as unset, so MRF_SOURCE_DIR= falls back to the built-in tree.
  if (const char* dir = std::getenv("MRF_SOURCE_DIR"); dir && *dir) return dir;
  return MRF_TEST_SOURCE_DIR;
}

std::filesystem::path fixturePath(std::string_view relative) {
  return sourceRoot() / "tests" / "fixtures" / std::filesystem::path(relative);
}

std::filesystem::path resourcePath(std::string_view relative) {
  return sourceRoot() / "resources" / std::filesystem::path(relative);
}

std::filesystem::path bundleResourcePath(std::string_view relative) {
  const char* dir = std::getenv("MRF_BINARY_DIR");
  // The same empty-means-unset rule as sourceRoot, here for the build tree.
  const std::filesystem::path build = dir && *dir ? std::filesystem::path(dir) : std::filesystem::path(MRF_TEST_BINARY_DIR);
  return build / "Marrowfinch.app" / "Contents" / "Resources" / std::filesystem::path(relative);
}

}  // namespace mrf::test
