# Shared target helpers: one library per folder, one test binary per suite.
set(MRF_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND MRF_WARNINGS -Wshadow=local)
else()
  list(APPEND MRF_WARNINGS -Wshadow-uncaptured-local)
endif()

function(mrf_warnings target)
  target_compile_options(${target} PRIVATE ${MRF_WARNINGS})
  if(MRF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The application's dynamic libraries, heaviest first. Every symbol the
# loader binds before main() is looked up library by library in the order of
# the executable's DT_NEEDED list; by default that list starts with the small
# libraries our own archives name first, so each of WebKit's and gtkmm's tens of
# thousands of start-up relocations walked past them (callgrind, before main:
# 284 M instructions in this order, 265 M with WebKit, GTK and gtkmm first).
function(mrf_startup_link_order target)
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" -lwebkitgtk-6.0 -lgtkmm-4.0 -lgtk-4
                      -lgiomm-2.68 -lglibmm-2.68 -lstdc++ -lglib-2.0 -lgobject-2.0 -lgio-2.0 "LINKER:--pop-state")
endfunction()

# mrf_library(NAME mrf_x SOURCES ... PUBLIC_LIBS ... PRIVATE_LIBS ...)
function(mrf_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  mrf_warnings(${A_NAME})
endfunction()

# mrf_test(NAME suite SOURCES ... LIBS ... [GUI] [MAIN own_main_in_sources] [PARAMS p ...])
# GUI suites run with the test support main (GTK initialised) and are serialised
# against each other only through their own display; all run under xvfb-run.
# PARAMS: one test per value of a parameterised suite (suite_p runs the cases
# whose names end in /p), so they run side by side.
function(mrf_test)
  cmake_parse_arguments(A "GUI;OWN_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS;PARAMS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} mrf_test_support GTest::gmock)
  if(NOT A_OWN_MAIN)
    if(A_GUI)
      target_link_libraries(${A_NAME} PRIVATE mrf_test_main_gui)
    else()
      target_link_libraries(${A_NAME} PRIVATE mrf_test_main)
    endif()
  endif()
  mrf_warnings(${A_NAME})
  set(tests)
  if(A_PARAMS)
    foreach(param ${A_PARAMS})
      add_test(NAME ${A_NAME}_${param} COMMAND ${A_NAME} --gtest_filter=*/${param})
      list(APPEND tests ${A_NAME}_${param})
    endforeach()
  else()
    add_test(NAME ${A_NAME} COMMAND ${A_NAME})
    set(tests ${A_NAME})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  mrf_test_timeout(A_TIMEOUT ${A_TIMEOUT})
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "MRF_SOURCE_DIR=${CMAKE_SOURCE_DIR};MRF_BINARY_DIR=${CMAKE_BINARY_DIR}")
  # Leak checks only where no display, WebKit or application process runs:
  # GTK, fontconfig and WebKit keep process-long caches LeakSanitizer counts.
  if(MRF_SANITIZE AND NOT A_GUI AND NOT A_OWN_MAIN AND NOT A_LIBS MATCHES "gui|kit|app_process")
    # GCC 12's leak tracer crashes on GIO's TLS threads when it intercepts
    # __tls_get_addr. Debian's GLib has no frame pointers, so only the slow
    # unwinder gets a leak's stack past g_malloc to where it can be judged.
    set_property(TEST ${tests} PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::detect_leaks=1:intercept_tls_get_addr=0:fast_unwind_on_malloc=0")
    set_property(TEST ${tests} APPEND PROPERTY LABELS leaks)
  endif()
endfunction()

# The limit of a test, scaled for a slower build (the sanitized one).
function(mrf_test_timeout out seconds)
  if(MRF_TEST_TIMEOUT_SCALE)
    math(EXPR seconds "${seconds} * ${MRF_TEST_TIMEOUT_SCALE}")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# The display-free libraries that exist so far, for benchmarks and fuzz targets.
function(mrf_logic_libraries out)
  set(libs)
  foreach(lib mrf_platform mrf_store mrf_web mrf_downloads mrf_update)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
