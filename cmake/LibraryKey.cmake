# The library key setting: the AES-128 key of key texts, containers under the library key and
# encrypted STFTP transfers. Taken from KQ_LIBRARY_KEY (32 hexadecimal digits) or from the file
# KQ_LIBRARY_KEY_FILE; where neither is given, a random key is made once for this build tree
# and kept in it. The key in effect is written to ${CMAKE_BINARY_DIR}/library.key (for the
# tests and the simulated controller); the library itself gets only a generated source with
# the masked key bytes.
#
# A key given as KQ_LIBRARY_KEY is moved into an owner-only file of the tree, and the cache keeps
# only that file's name: CMakeCache.txt is readable by every user.
#
# Sets KQ_GENERATED_SOURCES (the generated source) and KQ_LIBRARY_KEY_HEX_FILE (library.key).

set(_kq_key_help "The library key: 32 hexadecimal digits, moved into KQ_LIBRARY_KEY_FILE at once (empty: KQ_LIBRARY_KEY_FILE, else a random key of this build tree)")
set(_kq_key_file_help "A file holding the library key as 32 hexadecimal digits")
set(KQ_LIBRARY_KEY "" CACHE STRING "${_kq_key_help}")
set(KQ_LIBRARY_KEY_FILE "" CACHE FILEPATH "${_kq_key_file_help}")

set(_kq_generated_dir ${CMAKE_BINARY_DIR}/generated)
set(_kq_random_key_file ${_kq_generated_dir}/random-library.key)
file(MAKE_DIRECTORY ${_kq_generated_dir})

# _kq_random_hex(var bytes): `bytes` random bytes as hexadecimal digits.
function(_kq_random_hex var bytes)
  if(EXISTS /dev/urandom)
    file(READ /dev/urandom _hex LIMIT ${bytes} HEX)
  else()
    math(EXPR _digits "${bytes} * 2")
    string(RANDOM LENGTH ${_digits} ALPHABET 0123456789abcdef _hex)
  endif()
  set(${var} ${_hex} PARENT_SCOPE)
endfunction()

# _kq_write_if_changed(path content): leaves the file (and its time stamp) alone when it holds
# the content already; the file is readable by its owner only, also while it is written.
function(_kq_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} _old)
    if(_old STREQUAL content)
      file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE)
      return()
    endif()
  endif()
  file(TOUCH ${path})
  file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE)
  file(WRITE ${path} "${content}")
endfunction()

set(_kq_given_key_origin "")
if(NOT KQ_LIBRARY_KEY STREQUAL "")
  set(_kq_given_key_file ${_kq_generated_dir}/given-library.key)
  _kq_write_if_changed(${_kq_given_key_file} "${KQ_LIBRARY_KEY}\n")
  set(KQ_LIBRARY_KEY_FILE ${_kq_given_key_file} CACHE FILEPATH "${_kq_key_file_help}" FORCE)
  set(KQ_LIBRARY_KEY "" CACHE STRING "${_kq_key_help}" FORCE)
  unset(KQ_LIBRARY_KEY)
  set(_kq_given_key_origin "KQ_LIBRARY_KEY, moved to ")
endif()

if(NOT KQ_LIBRARY_KEY_FILE STREQUAL "")
  if(NOT EXISTS "${KQ_LIBRARY_KEY_FILE}")
    message(FATAL_ERROR "KQ_LIBRARY_KEY_FILE: ${KQ_LIBRARY_KEY_FILE} does not exist")
  endif()
  file(READ "${KQ_LIBRARY_KEY_FILE}" _kq_key)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KQ_LIBRARY_KEY_FILE}")
  set(_kq_key_origin "${_kq_given_key_origin}the file ${KQ_LIBRARY_KEY_FILE}")
elseif(EXISTS ${_kq_random_key_file})
  file(READ ${_kq_random_key_file} _kq_key)
  set(_kq_key_origin "the random key of this build tree")
  message(STATUS "Library key: the random key of this build tree (${_kq_random_key_file}); "
                 "set KQ_LIBRARY_KEY or KQ_LIBRARY_KEY_FILE to use the controller's key")
elseif(KQ_RELEASE)
  message(FATAL_ERROR "Library key: a release tree (KQ_RELEASE) needs KQ_LIBRARY_KEY or KQ_LIBRARY_KEY_FILE; "
                      "a random key would give binaries that no controller can talk to")
else()
  _kq_random_hex(_kq_key 16)
  _kq_write_if_changed(${_kq_random_key_file} "${_kq_key}\n")
  set(_kq_key_origin "the random key of this build tree")
  message(WARNING "Library key: neither KQ_LIBRARY_KEY nor KQ_LIBRARY_KEY_FILE is set, so a random key "
                  "was made for this build tree (kept in ${_kq_random_key_file}). Key texts, containers "
                  "and encrypted transfers of this build open only under this key; a controller does not "
                  "hold it. Set KQ_LIBRARY_KEY or KQ_LIBRARY_KEY_FILE to the controller's key.")
endif()

string(STRIP "${_kq_key}" _kq_key)
if(NOT _kq_key MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "Library key from ${_kq_key_origin}: not 32 hexadecimal digits")
endif()
string(LENGTH "${_kq_key}" _kq_key_length)
if(NOT _kq_key_length EQUAL 32)
  message(FATAL_ERROR "Library key from ${_kq_key_origin}: ${_kq_key_length} digits instead of 32")
endif()
string(TOUPPER "${_kq_key}" _kq_key)

set(KQ_LIBRARY_KEY_HEX_FILE ${CMAKE_BINARY_DIR}/library.key)
_kq_write_if_changed(${KQ_LIBRARY_KEY_HEX_FILE} "${_kq_key}\n")

# The mask: byte i of the key is XORed with (a*i + b) mod 256, with a odd and b chosen so that
# no mask byte of the 16 is zero (which would leave a key byte as it is). a and b come from a
# hash of the key under a fixed label, so every tree built with one key holds the same bytes
# (release builds are reproducible); the mask hides the key's bytes, it is no secret itself.
string(SHA256 _kq_mask_hex "KQControllerTools library key mask:${_kq_key}")
string(SUBSTRING ${_kq_mask_hex} 0 2 _a)
string(SUBSTRING ${_kq_mask_hex} 2 2 _b)
math(EXPR _kq_mask_a "0x${_a} | 1")
math(EXPR _kq_mask_b "0x${_b}")
foreach(_attempt RANGE 255)
  set(_kq_zero_mask OFF)
  foreach(_i RANGE 15)
    math(EXPR _m "(${_kq_mask_a} * ${_i} + ${_kq_mask_b}) % 256")
    if(_m EQUAL 0)
      set(_kq_zero_mask ON)
    endif()
  endforeach()
  if(NOT _kq_zero_mask)
    break()
  endif()
  math(EXPR _kq_mask_b "(${_kq_mask_b} + 16) % 256")
endforeach()

set(_kq_masked "")
foreach(_i RANGE 15)
  math(EXPR _offset "${_i} * 2")
  string(SUBSTRING "${_kq_key}" ${_offset} 2 _byte)
  math(EXPR _m "0x${_byte} ^ ((${_kq_mask_a} * ${_i} + ${_kq_mask_b}) % 256)" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND _kq_masked " ${_m},")
endforeach()
math(EXPR _kq_mask_a_hex "${_kq_mask_a}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR _kq_mask_b_hex "${_kq_mask_b}" OUTPUT_FORMAT HEXADECIMAL)

set(_kq_key_source ${_kq_generated_dir}/library_key_masked.cpp)
_kq_write_if_changed(${_kq_key_source}
"// Generated by cmake/LibraryKey.cmake from the library key setting: the masked key only.
#include \"crypto/library_key.h\"

const uint8_t libraryKeyMasked[16] = {${_kq_masked}};
const uint8_t LIBRARY_KEY_MASK_FACTOR = ${_kq_mask_a_hex};
const uint8_t LIBRARY_KEY_MASK_OFFSET = ${_kq_mask_b_hex};
")
set(KQ_GENERATED_SOURCES ${_kq_key_source})
message(STATUS "Library key: from ${_kq_key_origin}, written to ${KQ_LIBRARY_KEY_HEX_FILE}")

unset(_kq_key)
unset(_kq_masked)
