# JNI headers, for kq_jni alone (cmake/Layers.cmake). Natively the JDK's own; a Windows build
# brings its own jni_md.h (src/jni/windows/) and only borrows the platform-neutral jni.h.
if(NOT CMAKE_CROSSCOMPILING)
  # Without JAVA_HOME, FindJNI may settle on another installed JDK (or none): prefer Debian's
  # OpenJDK 17 of the bitness we build for.
  if(NOT DEFINED ENV{JAVA_HOME} AND NOT JAVA_HOME)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(kq_debian_jdk /usr/lib/jvm/java-17-openjdk-i386)
    else()
      set(kq_debian_jdk /usr/lib/jvm/java-17-openjdk-amd64)
    endif()
    if(EXISTS ${kq_debian_jdk})
      set(JAVA_HOME ${kq_debian_jdk})
    endif()
  endif()
  find_package(JNI REQUIRED COMPONENTS JVM)
  set(KQ_JNI_INCLUDE_DIRS ${JNI_INCLUDE_DIRS})
elseif(WIN32 AND NOT KQ_JNI_INCLUDE_DIRS)
  # Our Windows jni_md.h first, then the build host's JDK for jni.h alone (its jni_md.h sits in
  # a platform subfolder, which stays off the path).
  find_path(KQ_HOST_JNI_INCLUDE_DIR jni.h
    PATHS $ENV{JAVA_HOME}/include /usr/lib/jvm/java-17-openjdk-amd64/include /usr/lib/jvm/default-java/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KQ_HOST_JNI_INCLUDE_DIR)
    message(FATAL_ERROR "jni.h not found: set JAVA_HOME to a JDK or KQ_JNI_INCLUDE_DIRS")
  endif()
  set(KQ_JNI_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/src/jni/windows ${KQ_HOST_JNI_INCLUDE_DIR})
endif()
