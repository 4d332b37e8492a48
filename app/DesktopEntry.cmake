# Writes the desktop entry ${OUTPUT} from the template ${DESKTOP} for the
# bundle at ${CONTENTS}. Run with cmake -P, or included by BundleResources.cmake.
#
# The program goes into Exec as one argument, quoted only when it holds a
# character the desktop-entry rules reserve: launchers that split Exec
# themselves (xdg-open) take quotes literally.
set(exec "${CONTENTS}/MacOS/Marrowfinch")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
# Then the escapes of every string value of the file.
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\n" "\\n" exec "${exec}")
string(REPLACE "\t" "\\t" exec "${exec}")
string(REPLACE "\r" "\\r" exec "${exec}")
set(MRF_EXEC "${exec}")
configure_file(${DESKTOP} ${OUTPUT} @ONLY)
