# Copies the resources into a bundle and stamps its copy of app-metadata.json
# with this build's version, build number and architecture. Run with cmake -P.
set(resources ${CONTENTS}/Resources)
file(REMOVE_RECURSE ${resources}/Web ${resources}/icons)
file(MAKE_DIRECTORY ${resources})
file(COPY ${SOURCE}/Web ${SOURCE}/icons DESTINATION ${resources})

set(metadata ${resources}/Web/app-metadata.json)
file(READ ${metadata} text)
string(JSON kind ERROR_VARIABLE failure TYPE "${text}")
if(failure)
  message(FATAL_ERROR "app-metadata.json: ${failure}")
endif()
# Only an object is stamped; any other value is copied as it is.
if(kind STREQUAL "OBJECT")
  string(JSON text SET "${text}" version "\"${VERSION}\"")
  string(JSON text SET "${text}" build "\"${BUILD}\"")
  string(JSON text SET "${text}" architecture "\"${ARCHITECTURE}\"")
  file(WRITE ${metadata} "${text}\n")
endif()

set(OUTPUT ${resources}/${BUNDLE_ID}.desktop)
include(${CMAKE_CURRENT_LIST_DIR}/DesktopEntry.cmake)
