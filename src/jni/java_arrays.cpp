#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"

#include <cstring>

jbyteArray newJavaByteArray(JNIEnv* env, const uint8_t* bytes, size_t length, OnAllocationFailure onFailure) {
  NewByteElements out(env, length);
  if (!out) {
    if (onFailure == OnAllocationFailure::RaiseOutOfMemory) throwOutOfMemory(env);
    return nullptr;
  }
  if (length > 0) std::memcpy(out.data(), bytes, length);
  return out.array();
}
