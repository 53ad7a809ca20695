# Release binaries (KQ_RELEASE, the release preset and scripts/release.sh): built with debug
# information that is then split off into a file beside the binary (NAME.debug, linked by
# .gnu_debuglink), the binary itself stripped; and reproducible, so that the same source and
# library key give the same bytes in any directory at any time: source and build paths are
# written as "." (a debugger run from the source tree finds the sources), and the DLLs carry no time stamp (cmake/Hardening.cmake).
option(KQ_RELEASE "Release binaries: stripped, debug information in a separate file, reproducible" OFF)

if(KQ_RELEASE)
  # GCC tries the map given last first: the build tree may lie inside the source tree.
  # -g3: the macros too, so that the debug file shows the _FORTIFY_SOURCE level it was built with.
  add_compile_options(-g3 -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()

# kq_split_debug(target): in a release tree, the debug information of target goes to
# TARGET_FILE.debug and the target is stripped of it and of its symbol table (what the loader needs stays).
function(kq_split_debug target)
  if(NOT KQ_RELEASE)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "KQ_RELEASE needs objcopy for the target (CMAKE_OBJCOPY)")
  endif()
  set(binary $<TARGET_FILE:${target}>)
  set(objcopy ${CMAKE_OBJCOPY})
  if(WIN32)
    # objcopy writes a PE header anew, with the time of day unless SOURCE_DATE_EPOCH says.
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug ${binary} ${binary}.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${binary}.debug ${binary}
    COMMENT "Splitting the debug information off ${target}"
    VERBATIM)
endfunction()
