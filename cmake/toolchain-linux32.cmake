# libKQControllerToolsJNI.so for 32-bit x86 Linux (Debian's g++-multilib), built and tested with
# the 32-bit JDK, so the JVM suite runs in a real 32-bit VM:
#   cmake --preset linux32
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config would otherwise point the library searches at the host's 64-bit libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
foreach(kind C CXX)
  set(CMAKE_${kind}_FLAGS_INIT -m32)
endforeach()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()
set(KQ_JDK32 /usr/lib/jvm/java-17-openjdk-i386)
set(JAVA_HOME ${KQ_JDK32})
set(ENV{JAVA_HOME} ${KQ_JDK32})
# The project's options for this target are in the presets (CMakePresets.json, target-linux32).
# The tests that compare with OpenSSL need its 32-bit development files (libssl-dev:i386, which
# scripts/setup.sh installs); -DKQ_OPENSSL_TESTS=OFF leaves them out where those are missing.
