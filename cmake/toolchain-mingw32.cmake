# KQControllerToolsJNI.dll (x86, stdcall): cmake --preset mingw32
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KQ_MINGW_TRIPLET i686-w64-mingw32)
set(KQ_WINE /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
