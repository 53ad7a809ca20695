// What a native method takes from and gives to the VM. Strings and critical sections are
// scope guards that release in their destructor, so "released on every path" holds by
// construction. Arrays that are only read are copied out by region (GetByteArrayRegion and
// friends), never fetched and released: a mode-0 release writes the whole array back, so
// another Java thread's writes made meanwhile would be lost, and HotSpot pays a copy and a
// malloc for each fetch. Results are made with NewByteArray and filled by SetByteArrayRegion
// from where the bytes already are.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

// The modified UTF-8 bytes of a Java String, NUL-terminated.
class JStringChars {
 public:
  JStringChars(JNIEnv* env, jstring string)
      : env_(env), string_(string), chars_(string ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
  ~JStringChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
  }
  JStringChars(const JStringChars&) = delete;
  JStringChars& operator=(const JStringChars&) = delete;

  explicit operator bool() const { return chars_ != nullptr; }
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

// The largest length of a Java array.
inline constexpr size_t JAVA_ARRAY_MAX_LENGTH = 0x7FFFFFFF;

// Long arrays that are read or written piece by piece go through stack buffers of this many
// elements.
inline constexpr size_t ARRAY_CHUNK_LENGTH = 2048;

inline size_t javaArrayLength(JNIEnv* env, jarray array) { return static_cast<size_t>(env->GetArrayLength(array)); }

// Region copies of `count` elements from `offset`. Callers keep within the length they have
// read: a VM refuses a region copy only for a range outside the array, so these cannot fail
// and need no exception check after them.
inline void copyFromJava(JNIEnv* env, jbyteArray array, size_t offset, size_t count, uint8_t* out) {
  env->GetByteArrayRegion(array, static_cast<jsize>(offset), static_cast<jsize>(count), reinterpret_cast<jbyte*>(out));
}
inline void copyFromJava(JNIEnv* env, jcharArray array, size_t offset, size_t count, uint16_t* out) {
  env->GetCharArrayRegion(array, static_cast<jsize>(offset), static_cast<jsize>(count), reinterpret_cast<jchar*>(out));
}
inline void copyToJava(JNIEnv* env, jbyteArray array, size_t offset, size_t count, const uint8_t* bytes) {
  env->SetByteArrayRegion(array, static_cast<jsize>(offset), static_cast<jsize>(count),
                          reinterpret_cast<const jbyte*>(bytes));
}

// A new byte[length] of zero bytes; null when the VM could not make it (its error pending) or
// `length` is beyond the largest Java array (nothing is asked of the VM then).
inline jbyteArray newByteArray(JNIEnv* env, size_t length) {
  return length <= JAVA_ARRAY_MAX_LENGTH ? env->NewByteArray(static_cast<jsize>(length)) : nullptr;
}

// The elements of a Java byte[] held in a critical section, for a pure computation over them:
// no other JNI call may be made until it ends, so it is held only around work bounded in time
// (AES over an array in memory), never around a wait. An array the call only reads is released
// with JNI_ABORT (never written back), one it fills with mode 0.
class JCriticalBytes {
 public:
  enum Use { Read, Fill };
  JCriticalBytes(JNIEnv* env, jbyteArray array, Use use)
      : env_(env),
        array_(array),
        mode_(use == Read ? JNI_ABORT : 0),
        elements_(static_cast<uint8_t*>(env->GetPrimitiveArrayCritical(array, nullptr))) {}
  ~JCriticalBytes() { release(); }
  JCriticalBytes(const JCriticalBytes&) = delete;
  JCriticalBytes& operator=(const JCriticalBytes&) = delete;

  explicit operator bool() const { return elements_ != nullptr; }
  uint8_t* data() const { return elements_; }
  // Ends the section now, where the next JNI call comes before the scope's end.
  void release() {
    if (elements_ != nullptr) env_->ReleasePrimitiveArrayCritical(array_, elements_, mode_);
    elements_ = nullptr;
  }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jint mode_;
  uint8_t* elements_;
};

// What a failed result allocation raises: the library's OutOfMemoryError, or nothing of its own.
enum class OnAllocationFailure { RaiseOutOfMemory, ReturnNull };

// A new byte[] of exactly `length` bytes holding `bytes` (may be null when length is 0), or
// null when the VM cannot make it, raising "Out of memory" first where the caller asks for it
// (the VM's own error, pending already, then stands). A length beyond the largest Java array is
// refused the same way.
jbyteArray newJavaByteArray(JNIEnv* env, const uint8_t* bytes, size_t length, OnAllocationFailure onFailure);
