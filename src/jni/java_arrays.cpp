/*
 * Copies byte arrays between Java and native memory: into a malloc block that the guard object
 * owns and frees, or out into a new Java array.
 */
#include <cstdlib>

#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"

// An empty array still allocates one byte, since malloc(0) may return null, which would read as
// failure.
JNativeBytes::JNativeBytes(JNIEnv* env, jbyteArray array)
    : env_(env),
      array_(array),
      length_(javaArrayLength(env, array)),
      bytes_(static_cast<uint8_t*>(std::malloc(length_ > 0 ? length_ : 1))) {
  if (bytes_ != nullptr) copyFromJava(env, array, 0, length_, bytes_);
}

JNativeBytes::~JNativeBytes() { std::free(bytes_); }

jbyteArray newJavaByteArray(JNIEnv* env, const uint8_t* bytes, size_t length, OnAllocationFailure onFailure) {
  jbyteArray out = newByteArray(env, length);
  if (out == nullptr) {
    if (onFailure == OnAllocationFailure::RaiseOutOfMemory) throwOutOfMemory(env);
    return nullptr;
  }
  if (length > 0) copyToJava(env, out, 0, length, bytes);
  return out;
}
