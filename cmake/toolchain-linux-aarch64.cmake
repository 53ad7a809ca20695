# libKQControllerToolsJNI64.so for 64-bit ARM Linux (Debian's g++-aarch64-linux-gnu), tested
# under qemu-aarch64 with Debian's arm64 JDK (scripts/lib/test-aarch64.sh):
#   cmake --preset linux-aarch64
# The cross compiler searches Debian's multiarch folders itself (/usr/include/aarch64-linux-gnu,
# /usr/lib/aarch64-linux-gnu), where the arm64 packages of scripts/setup.sh put their files.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Test programs run in user-mode emulation, with the arm64 libraries from the host's own tree.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
# Branch protection: return addresses signed (PAC) and indirect branch targets marked (BTI);
# both are hint instructions, so the code runs on processors without the features too.
foreach(kind C CXX)
  set(CMAKE_${kind}_FLAGS_INIT -mbranch-protection=standard)
endforeach()
