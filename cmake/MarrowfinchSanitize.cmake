# The sanitized test build (-DMRF_SANITIZE=ON, scripts/test --sanitize builds
# it in build-asan/). Every target of the tree, the application and its helper
# included, is compiled with AddressSanitizer and UBSan; a UBSan finding aborts
# like an ASan one so no report scrolls by unnoticed.
if(MRF_FUZZ)
  message(FATAL_ERROR "MRF_SANITIZE and MRF_FUZZ are separate builds")
endif()
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g)
add_link_options(-fsanitize=address,undefined)

# Instrumented code runs several times slower: ctest's limits and the test
# helpers' waits (tests/support/MainLoop.cpp, tests/app/AppProcess.cpp) scale.
set(MRF_TEST_TIMEOUT_SCALE 4)

# At -O1 with the sanitizers, GCC 12 warns of maybe-uninitialized values
# inside std::function, std::regex and std::optional that the normal build
# does not see; with -Werror (CI=true) they would stop the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
