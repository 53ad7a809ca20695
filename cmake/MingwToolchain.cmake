# Shared part of the two mingw-w64 toolchain files; they set KQ_MINGW_TRIPLET first.
# The posix thread model of Debian's mingw-w64 provides std::thread, which the tests use; the
# DLL links its run-time statically (cmake/Windows.cmake), so no thread DLL ships with it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KQ_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine (ctest and add_test use this). The project's options for the
# target are in the presets (CMakePresets.json, target-mingw).
set(CMAKE_CROSSCOMPILING_EMULATOR ${KQ_WINE})
