# Run as a test (cmake -P, KQ_SOURCE_DIR set; see cmake/Layers.cmake): every include in src/
# is by layer or of the system, none steps out of the include directories by a path of its own,
# and the system's socket, file and thread headers are included by the platform side alone
# (and the kernel's report of the processor's capabilities by the crypto layer's choice of
# implementation, which on ARM has no other source).
file(GLOB_RECURSE sources RELATIVE ${KQ_SOURCE_DIR} ${KQ_SOURCE_DIR}/src/*.h ${KQ_SOURCE_DIR}/src/*.cpp)
set(system_headers "sys/|netinet/|arpa/|netdb\\.h|poll\\.h|unistd\\.h|fcntl\\.h|pthread\\.h|dlfcn\\.h|winsock2\\.h|ws2tcpip\\.h|windows\\.h|mswsock\\.h")
set(allowed "src/crypto/cpu_features\\.cpp:sys/auxv\\.h")
set(faults "")
foreach(source IN LISTS sources)
  file(STRINGS ${KQ_SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*[\"<](\\.|/)")
      list(APPEND faults "${source}: ${line} (a path past the include directories)")
    elseif(line MATCHES "#[ \t]*include[ \t]*<(${system_headers})" AND NOT source MATCHES "^src/platform/platform_[a-z]+\\.cpp$")
      string(REGEX REPLACE ".*<([^>]+)>.*" "\\1" header "${line}")
      if(NOT "${source}:${header}" MATCHES "^(${allowed})$")
        list(APPEND faults "${source}: ${line} (a system header of the platform side)")
      endif()
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "Includes that pass the layers by:\n  ${shown}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources in src/: every include by layer")
