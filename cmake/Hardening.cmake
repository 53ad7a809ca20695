# Hardening of every tree, the way distributions build their packages: stack protector,
# fortified libc calls where the optimiser can see buffer sizes, full RELRO and only the
# libraries really used on Linux, ASLR and DEP flags and no time stamp for the DLLs.
# scripts/check/release.sh reads these properties back from the built files.
#
# The library's own code (the layers of cmake/Layers.cmake) is built without C++ exceptions: it throws none,
# none may ever reach the VM, and without them it needs neither libstdc++ nor libgcc_s.

add_compile_options(-fstack-protector-strong)
if(WIN32)
  add_link_options(-fstack-protector-strong)  # links mingw's libssp (statically into the DLL)
endif()

# _FORTIFY_SOURCE needs the optimiser, and the sanitizers bring their own checks of the same
# calls. A level given in CMAKE_CXX_FLAGS (the soak tree) stays as it is.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT KQ_SANITIZE AND NOT KQ_FUZZ
   AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()

# kq_harden_library(target): link options of the shipped library.
function(kq_harden_library target)
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-insert-timestamp)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
    endif()
  else()
    # libgcc linked in: the 32-bit library needs its 64-bit division, nothing else of it.
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack -Wl,--as-needed
      -static-libgcc)
  endif()
endfunction()
