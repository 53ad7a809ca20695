// The one way the library raises a Java exception, and the class names it raises.
#pragma once

#include <jni.h>

inline constexpr const char* OUT_OF_MEMORY_ERROR = "java/lang/OutOfMemoryError";
inline constexpr const char* OUT_OF_MEMORY_MESSAGE = "Out of memory";
inline constexpr const char* INVALID_HEX_MESSAGE = "invalid hex format";
inline constexpr const char* NUMBER_FORMAT_EXCEPTION = "java/lang/NumberFormatException";
inline constexpr const char* UNKNOWN_HOST_EXCEPTION = "java/net/UnknownHostException";
inline constexpr const char* PLAIN_EXCEPTION = "java/lang/Exception";
inline constexpr const char* CONFIG_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigException";
inline constexpr const char* CONFIG_READ_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigReadException";
inline constexpr const char* CONFIG_WRITE_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigWriteException";

// Raises a new exception of the named class with the message (modified UTF-8, NUL-terminated).
// A class the VM cannot find leaves the VM's own error pending. Where an exception is pending
// already (a failed VM allocation raises its own OutOfMemoryError) that one stands: any other
// JNI call would be made with an exception pending.
void throwJavaException(JNIEnv* env, const char* className, const char* message);

// The library's own out-of-memory error.
inline void throwOutOfMemory(JNIEnv* env) { throwJavaException(env, OUT_OF_MEMORY_ERROR, OUT_OF_MEMORY_MESSAGE); }
