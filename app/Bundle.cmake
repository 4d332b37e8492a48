# The build number (CFBundleVersion, metadata "build") is what the updater
# compares besides the version: 1 to 16 digits, higher in every newer release.
# Empty: major * 1000000 + minor * 1000 + patch of the project version.
set(MRF_BUILD_NUMBER "" CACHE STRING "Build number of the bundle (CFBundleVersion, metadata \"build\"): digits; empty derives it from the version")

# mrf_bundle(TARGET exe CONTENTS <bundle>/Contents): puts the executable at
# Contents/MacOS/Marrowfinch and, at every build, Info.plist, Resources/Web
# (with app-metadata.json stamped for this build), Resources/icons (the
# symbols with their pre-rendered PNGs, the window buttons' symbols with their
# licence notice, and the application icon in its hicolor folder), the search
# editor's logo (Web/assets/brand-logo.png, the icon's mark) and the desktop
# entry next to it.
function(mrf_bundle)
  cmake_parse_arguments(A "" "TARGET;CONTENTS" "" ${ARGN})
  # Pixel sizes our symbols are drawn at: the point sizes the code asks
  # QuietUI::symbol for (11, 14, 15, 16), at display scales 1 and 2. Each is
  # pre-rendered to icons/symbolic/<px>/<name>.symbolic.png, so the application
  # reads PNGs and never loads an SVG renderer; another size falls back to the SVG.
  set(MRF_SYMBOL_PIXELS 11 14 15 16 22 28 30 32)
  # The window buttons' symbols (WorkspaceChrome paints them at 10 px) as GTK's
  # default icon theme draws them, to icons/window/<theme>/<px>/<icon>.symbolic.png;
  # under another theme the chrome draws that theme's own. Their licence asks
  # for a notice beside them: resources/icons/window/<theme>/NOTICE, copied
  # with the icons folder, so the renderings never ship without it.
  set(MRF_WINDOW_SYMBOL_THEME Adwaita)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/resources/icons/window/${MRF_WINDOW_SYMBOL_THEME}/NOTICE)
    message(FATAL_ERROR "resources/icons/window/${MRF_WINDOW_SYMBOL_THEME}/NOTICE is missing: the renderings of that theme need its licence notice")
  endif()
  set(MRF_WINDOW_SYMBOL_SIZES 10@1 10@2)
  set(MRF_WINDOW_SYMBOLS window-close-symbolic window-minimize-symbolic window-maximize-symbolic window-restore-symbolic)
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
      ${A_CONTENTS}/Resources/Web/assets/brand-logo.png
    COMMAND mrf-symbols ${CMAKE_SOURCE_DIR}/resources/icons ${A_CONTENTS}/Resources/icons/symbolic ${MRF_SYMBOL_PIXELS}
    COMMAND mrf-symbols --theme ${MRF_WINDOW_SYMBOL_THEME}
      ${A_CONTENTS}/Resources/icons/window/${MRF_WINDOW_SYMBOL_THEME} ${MRF_WINDOW_SYMBOL_SIZES}
      -- ${MRF_WINDOW_SYMBOLS}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${inputs} ${MRF_APP_DIR}/BundleResources.cmake ${MRF_APP_DIR}/DesktopEntry.cmake
      ${MRF_APP_DIR}/marrowfinch.desktop.in mrf-icons mrf-symbols
    COMMENT "Bundle resources for ${A_TARGET}"
    VERBATIM)
  add_custom_target(${A_TARGET}_resources ALL DEPENDS ${stamp})
  add_dependencies(${A_TARGET} ${A_TARGET}_resources)
endfunction()
