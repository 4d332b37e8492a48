#pragma once
// Paths into the source tree for tests that read fixture files or the
// application's own resources, and into the bundle the build made.
#include <filesystem>
#include <string_view>

namespace mrf::test {

// The repository root: $MRF_SOURCE_DIR (set by ctest), else the tree this
// library was built from.
std::filesystem::path sourceRoot();
// sourceRoot()/tests/fixtures/<relative>.
std::filesystem::path fixturePath(std::string_view relative);
// sourceRoot()/resources/<relative>.
std::filesystem::path resourcePath(std::string_view relative);
// The built bundle's resource folder, Marrowfinch.app/Contents/Resources/<relative>
// under $MRF_BINARY_DIR (set by ctest), else under the tree this library was
// built in: what the build put there besides resources/ (rendered images).
std::filesystem::path bundleResourcePath(std::string_view relative = {});

}  // namespace mrf::test
