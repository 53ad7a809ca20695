# KQControllerToolsJNI64.dll: cmake --preset mingw64
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KQ_MINGW_TRIPLET x86_64-w64-mingw32)
set(KQ_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
