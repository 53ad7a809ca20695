/*
 * Turns native bytes into a new Java array, with the caller choosing whether a failed allocation
 * is also raised through throwOutOfMemory.
 */
#include <cstdlib>

#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"

jbyteArray newJavaByteArray(JNIEnv* env, const uint8_t* bytes, size_t length, OnAllocationFailure onFailure) {
  jbyteArray out = newByteArray(env, length);
  if (out == nullptr) {
    if (onFailure == OnAllocationFailure::RaiseOutOfMemory) throwOutOfMemory(env);
    return nullptr;
  }
  if (length > 0) copyToJava(env, out, 0, length, bytes);
  return out;
}
