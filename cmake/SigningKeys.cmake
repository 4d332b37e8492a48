# The two Ed25519 keys a build pins: the key that seals the bundle and the
# key that signs the update feed.
#
# MRF_SEAL_KEY_FILE names the sealing key (PEM, PKCS#8) kept outside the
# repository, and MRF_UPDATE_PUBLIC_KEY is the maker's feed key; packaging
# sets both. Without them the build makes throwaway key pairs in the build
# folder, so development and test builds seal, sign and verify with keys no
# release will ever carry.
set(MRF_SEAL_KEY_FILE "" CACHE FILEPATH "Ed25519 private key (PEM) that seals the bundle; never inside the repository. Empty: a throwaway key in the build folder")

find_program(MRF_OPENSSL openssl REQUIRED)

# A throwaway private key at `path`, made once.
function(mrf_throwaway_key path what)
  if(NOT EXISTS "${path}")
    get_filename_component(_folder "${path}" DIRECTORY)
    file(MAKE_DIRECTORY "${_folder}")
    execute_process(COMMAND ${MRF_OPENSSL} genpkey -algorithm ED25519 -out "${path}"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make the development ${what} key")
    endif()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
endfunction()

# The raw public half of the private key at `path`, as 64 hex digits.
function(mrf_public_key_hex path what out)
  set(_der "${CMAKE_BINARY_DIR}/keys/${what}-public-key.der")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/keys")
  execute_process(COMMAND ${MRF_OPENSSL} pkey -in "${path}" -pubout -outform DER -out "${_der}"
                  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the ${what} key ${path} is not a readable private key")
  endif()
  file(READ "${_der}" _hex HEX)
  # SubjectPublicKeyInfo of an Ed25519 key: 12 bytes of header, then the 32-byte key.
  string(LENGTH "${_hex}" _len)
  string(SUBSTRING "${_hex}" 0 24 _header)
  if(NOT _len EQUAL 88 OR NOT _header STREQUAL "302a300506032b6570032100")
    message(FATAL_ERROR "the ${what} key ${path} is not an Ed25519 key")
  endif()
  string(SUBSTRING "${_hex}" 24 64 _public)
  set(${out} "${_public}" PARENT_SCOPE)
endfunction()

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
  mrf_throwaway_key("${_key}" seal)
endif()
mrf_public_key_hex("${_key}" seal MRF_SEAL_PUBLIC_KEY)
set(MRF_SEAL_KEY_PATH "${_key}" CACHE INTERNAL "The private key file the seal step and the test fixtures use")

if(MRF_UPDATE_PUBLIC_KEY)
  if(NOT MRF_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "MRF_UPDATE_PUBLIC_KEY must be 64 hex digits")
  endif()
  string(LENGTH "${MRF_UPDATE_PUBLIC_KEY}" _len)
  if(NOT _len EQUAL 64)
    message(FATAL_ERROR "MRF_UPDATE_PUBLIC_KEY must be 64 hex digits")
  endif()
  set(MRF_UPDATE_PINNED_KEY "${MRF_UPDATE_PUBLIC_KEY}")
  # Only the maker holds the private half: tests that sign feeds skip.
  set(MRF_UPDATE_KEY_PATH "" CACHE INTERNAL "The private feed key the test fixtures sign with")
else()
  set(_update "${CMAKE_BINARY_DIR}/keys/development-update-key.pem")
  mrf_throwaway_key("${_update}" update)
  mrf_public_key_hex("${_update}" update MRF_UPDATE_PINNED_KEY)
  set(MRF_UPDATE_KEY_PATH "${_update}" CACHE INTERNAL "The private feed key the test fixtures sign with")
endif()
