# libKQControllerToolsJNI.so for 32-bit x86 Linux (Debian's g++-multilib), built and tested with
# the 32-bit JDK, so the JVM suite runs in a real 32-bit VM:
#   cmake -S . -B build-linux32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux32.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
foreach(kind C CXX)
  set(CMAKE_${kind}_FLAGS_INIT -m32)
endforeach()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()
set(KQ_JDK32 /usr/lib/jvm/java-17-openjdk-i386)
set(JAVA_HOME ${KQ_JDK32})
set(ENV{JAVA_HOME} ${KQ_JDK32})
# GoogleTest and OpenSSL are installed for the host only: GoogleTest is built from Debian's
# sources, and the tests that compare with OpenSSL are left out.
set(KQ_GTEST_FROM_SOURCE ON)
set(KQ_OPENSSL_TESTS OFF)
set(KQ_BUILD_BENCHMARKS OFF)  # no 32-bit Google Benchmark package
