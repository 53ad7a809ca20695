# JNI headers. Natively the JDK's own; a cross build brings its own jni_md.h for the target
# (see cmake/Windows.cmake) and only borrows the platform-neutral jni.h.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(JNI REQUIRED COMPONENTS JVM)
  set(KQ_JNI_INCLUDE_DIRS ${JNI_INCLUDE_DIRS})
endif()
