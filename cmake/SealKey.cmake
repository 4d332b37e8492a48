# The key that seals the bundle, and its public half pinned into the build.
#
# MRF_SEAL_KEY_FILE names an Ed25519 private key (PEM, PKCS#8) kept outside
# the repository; packaging sets it. Without it the build makes a throwaway
# key pair in the build folder, so development and test builds seal and
# verify with a key no release will ever carry.
set(MRF_SEAL_KEY_FILE "" CACHE FILEPATH "Ed25519 private key (PEM) that seals the bundle; never inside the repository. Empty: a throwaway key in the build folder")

find_program(MRF_OPENSSL openssl REQUIRED)

if(MRF_SEAL_KEY_FILE)
  get_filename_component(_key "${MRF_SEAL_KEY_FILE}" REALPATH)
  get_filename_component(_source "${CMAKE_SOURCE_DIR}" REALPATH)
  string(FIND "${_key}/" "${_source}/" _inside)
  if(_inside EQUAL 0)
    message(FATAL_ERROR "MRF_SEAL_KEY_FILE lies inside the repository; keep the signing key elsewhere")
  endif()
  if(NOT EXISTS "${_key}")
    message(FATAL_ERROR "MRF_SEAL_KEY_FILE ${_key} does not exist")
  endif()
else()
  set(_key "${CMAKE_BINARY_DIR}/seal/development-seal-key.pem")
  if(NOT EXISTS "${_key}")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/seal")
    execute_process(COMMAND ${MRF_OPENSSL} genpkey -algorithm ED25519 -out "${_key}"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make the development seal key")
    endif()
    file(CHMOD "${_key}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
endif()

set(_der "${CMAKE_BINARY_DIR}/seal/seal-public-key.der")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/seal")
execute_process(COMMAND ${MRF_OPENSSL} pkey -in "${_key}" -pubout -outform DER -out "${_der}"
                RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the seal key ${_key} is not a readable private key")
endif()
file(READ "${_der}" _hex HEX)
# SubjectPublicKeyInfo of an Ed25519 key: 12 bytes of header, then the 32-byte key.
string(LENGTH "${_hex}" _len)
string(SUBSTRING "${_hex}" 0 24 _header)
if(NOT _len EQUAL 88 OR NOT _header STREQUAL "302a300506032b6570032100")
  message(FATAL_ERROR "the seal key ${_key} is not an Ed25519 key")
endif()
string(SUBSTRING "${_hex}" 24 64 MRF_SEAL_PUBLIC_KEY)
set(MRF_SEAL_KEY_PATH "${_key}" CACHE INTERNAL "The private key file the seal step and the test fixtures use")
