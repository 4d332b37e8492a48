# The build number (CFBundleVersion, metadata "build") is what the updater
# compares besides the version: 1 to 16 digits, higher in every newer release.
# Empty: major * 1000000 + minor * 1000 + patch of the project version.
set(MRF_BUILD_NUMBER "" CACHE STRING "Build number of the bundle (CFBundleVersion, metadata \"build\"): digits; empty derives it from the version")

# mrf_bundle(TARGET exe CONTENTS <bundle>/Contents): puts the executable at
# Contents/MacOS/Marrowfinch and, at every build, Info.plist, Resources/Web
# (with app-metadata.json stamped for this build), Resources/icons (the
# symbols, and the application icon in its hicolor folder) and the desktop
# entry next to it.
function(mrf_bundle)
  cmake_parse_arguments(A "" "TARGET;CONTENTS" "" ${ARGN})
  # A cache from when the version text itself was the default counts as empty.
  if(MRF_BUILD_NUMBER STREQUAL "" OR MRF_BUILD_NUMBER STREQUAL PROJECT_VERSION)
    math(EXPR MRF_BUNDLE_BUILD "${PROJECT_VERSION_MAJOR} * 1000000 + ${PROJECT_VERSION_MINOR} * 1000 + ${PROJECT_VERSION_PATCH}")
  else()
    set(MRF_BUNDLE_BUILD "${MRF_BUILD_NUMBER}")
  endif()
  if(NOT MRF_BUNDLE_BUILD MATCHES "^[0-9]+$" OR MRF_BUNDLE_BUILD MATCHES "^.................")
    message(FATAL_ERROR "MRF_BUILD_NUMBER must be 1 to 16 digits, not \"${MRF_BUNDLE_BUILD}\"")
  endif()
  set(MRF_APP_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(MRF_ARCHITECTURE arm64)
  else()
    set(MRF_ARCHITECTURE x86_64)
  endif()
  set_target_properties(${A_TARGET} PROPERTIES
    OUTPUT_NAME Marrowfinch
    RUNTIME_OUTPUT_DIRECTORY ${A_CONTENTS}/MacOS)
  configure_file(${MRF_APP_DIR}/Info.plist.in ${A_CONTENTS}/Info.plist @ONLY)

  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/resources/Web/* ${CMAKE_SOURCE_DIR}/resources/icons/*)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}-resources.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE=${CMAKE_SOURCE_DIR}/resources
      -DCONTENTS=${A_CONTENTS}
      -DVERSION=${PROJECT_VERSION}
      -DBUILD=${MRF_BUNDLE_BUILD}
      -DARCHITECTURE=${MRF_ARCHITECTURE}
      -DDESKTOP=${MRF_APP_DIR}/marrowfinch.desktop.in
      -DBUNDLE_ID=${MRF_BUNDLE_ID}
      -P ${MRF_APP_DIR}/BundleResources.cmake
    COMMAND mrf-icons ${A_CONTENTS}/Resources/icons/hicolor ${MRF_BUNDLE_ID}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${inputs} ${MRF_APP_DIR}/BundleResources.cmake ${MRF_APP_DIR}/DesktopEntry.cmake
      ${MRF_APP_DIR}/marrowfinch.desktop.in mrf-icons
    COMMENT "Bundle resources for ${A_TARGET}"
    VERBATIM)
  add_custom_target(${A_TARGET}_resources ALL DEPENDS ${stamp})
  add_dependencies(${A_TARGET} ${A_TARGET}_resources)
endfunction()
