#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"

#include <cstring>

jbyteArray newJavaByteArray(JNIEnv* env, const uint8_t* bytes, size_t length, OnAllocationFailure onFailure) {
  jbyteArray array = nullptr;
  if (length <= static_cast<size_t>(INT32_MAX)) array = env->NewByteArray(static_cast<jsize>(length));
  if (array != nullptr) {
    jbyte* elements = env->GetByteArrayElements(array, nullptr);
    if (elements != nullptr) {
      if (length > 0) std::memcpy(elements, bytes, length);
      env->ReleaseByteArrayElements(array, elements, 0);
      return array;
    }
  }
  if (onFailure == OnAllocationFailure::RaiseOutOfMemory) throwOutOfMemory(env);
  return nullptr;
}
