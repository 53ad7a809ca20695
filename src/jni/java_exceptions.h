// The one way the library raises a Java exception, and the class names it raises.
#pragma once

#include <jni.h>

#include "transfer/library_texts.h"

inline constexpr const char* OUT_OF_MEMORY_ERROR = "java/lang/OutOfMemoryError";
// The one text of every out-of-memory error the library raises, its transfers' included.
inline constexpr const char* OUT_OF_MEMORY_MESSAGE = TRANSFER_OUT_OF_MEMORY;
inline constexpr const char* INVALID_HEX_MESSAGE = "invalid hex format";
inline constexpr const char* NUMBER_FORMAT_EXCEPTION = "java/lang/NumberFormatException";
inline constexpr const char* UNKNOWN_HOST_EXCEPTION = "java/net/UnknownHostException";
inline constexpr const char* PLAIN_EXCEPTION = "java/lang/Exception";
inline constexpr const char* ILLEGAL_ARGUMENT_EXCEPTION = "java/lang/IllegalArgumentException";
inline constexpr const char* CONFIG_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigException";
inline constexpr const char* CONFIG_READ_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigReadException";
inline constexpr const char* CONFIG_WRITE_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigWriteException";
inline constexpr const char* FAILURE_KIND_CLASS = "de/norbix/kqcommon/tools/FailureKind";
// The read and write exceptions' constructor that takes the kind and the controller's code.
inline constexpr const char* FAILURE_CONSTRUCTOR_SIGNATURE = "(Ljava/lang/String;Lde/norbix/kqcommon/tools/FailureKind;I)V";
inline constexpr const char* FAILURE_KIND_SIGNATURE = "Lde/norbix/kqcommon/tools/FailureKind;";

// Raises a new exception of the named class with the message (modified UTF-8, NUL-terminated).
// A class the VM cannot find leaves the VM's own error pending. Where an exception is pending
// already (a failed VM allocation raises its own OutOfMemoryError) that one stands: any other
// JNI call would be made with an exception pending.
void throwJavaException(JNIEnv* env, const char* className, const char* message);

// The library's own out-of-memory error.
inline void throwOutOfMemory(JNIEnv* env) { throwJavaException(env, OUT_OF_MEMORY_ERROR, OUT_OF_MEMORY_MESSAGE); }

// Raises a transfer's failure: a new exception of the named class (the read or the write
// exception) made with its (String, FailureKind, int) constructor from the message, the
// FailureKind constant named `kindName` and `controllerErrorCode`. Where the class the VM finds
// has no such constructor, or FailureKind or the constant cannot be had (a caller's own copy of
// the classes, of an older release), the lookup's error is cleared and the exception raised as
// throwJavaException raises it, with the message alone. A class the VM cannot find, or a VM that
// cannot make the message's string, leaves the VM's own error pending.
void throwTransferException(JNIEnv* env, const char* className, const char* message, const char* kindName,
                            int controllerErrorCode);
