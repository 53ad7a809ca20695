# JNI headers. Natively the JDK's own; a cross build brings its own jni_md.h for the target
# (see cmake/Windows.cmake) and only borrows the platform-neutral jni.h.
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
endif()
