# The fuzz build (-DMRF_FUZZ=ON). Every target of the tree is compiled with
# coverage and sanitizer instrumentation, so libFuzzer sees the libraries it
# drives and a memory fault inside them stops the run; only the fuzz_<name>
# programs link libFuzzer itself. Each sanitizer set gets a build folder of
# its own (scripts/fuzz picks it).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "MRF_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14")
endif()
set(MRF_FUZZ_SANITIZERS "address,undefined" CACHE STRING "Sanitizers of the fuzz build (comma-separated)")

# A finding aborts at once (no UBSan recovery), so libFuzzer keeps the input.
add_compile_options(-fsanitize=fuzzer-no-link,${MRF_FUZZ_SANITIZERS} -fno-sanitize-recover=all
  -fno-omit-frame-pointer)
add_link_options(-fsanitize=${MRF_FUZZ_SANITIZERS})
set(MRF_FUZZ_LINK_OPTIONS -fsanitize=fuzzer,${MRF_FUZZ_SANITIZERS})
