# cmake -DLIST=src/transfer/library_texts.txt -DKINDS=.../FailureKind.java -DDOC=docs/protocol.md
#       -P cmake/CheckTextsDocumented.cmake
# Fails unless the document has a row | `NAME` | "TEXT" for every line NAME "TEXT" of the list
# of the library's texts (TEXT as the list writes it), and a row | `KIND` | for every constant
# of FailureKind.
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${LIST} lines)
file(READ ${DOC} doc)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Z0-9_]+) (\".*\")$")
    string(FIND "${doc}" "| `${CMAKE_MATCH_1}` | ${CMAKE_MATCH_2}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${DOC} has no row | `${CMAKE_MATCH_1}` | ${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
file(STRINGS ${KINDS} constants REGEX "^    [A-Z_]+,$")
list(LENGTH constants count)
if(count LESS 2)
  message(FATAL_ERROR "${KINDS}: no constants found")
endif()
foreach(constant IN LISTS constants)
  string(STRIP "${constant}" constant)
  string(REPLACE "," "" constant "${constant}")
  string(FIND "${doc}" "| `${constant}` |" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${DOC} has no row for the kind ${constant}")
  endif()
endforeach()
