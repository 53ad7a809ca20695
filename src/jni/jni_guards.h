// Scope guards for what a native method borrows from the VM. Each releases in its
// destructor, so "released on every path" holds by construction; arrays are always released
// in mode 0 (copy back, then free), also where they were only read.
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

// The elements of a Java byte[], with its length taken first.
class JByteElements {
 public:
  JByteElements(JNIEnv* env, jbyteArray array)
      : env_(env),
        array_(array),
        length_(array ? env->GetArrayLength(array) : 0),
        elements_(array ? env->GetByteArrayElements(array, nullptr) : nullptr) {}
  // With the length the caller has already taken (one VM call fewer on short hot paths).
  JByteElements(JNIEnv* env, jbyteArray array, jsize length)
      : env_(env),
        array_(array),
        length_(length),
        elements_(array ? env->GetByteArrayElements(array, nullptr) : nullptr) {}
  ~JByteElements() { release(); }
  JByteElements(const JByteElements&) = delete;
  JByteElements& operator=(const JByteElements&) = delete;

  explicit operator bool() const { return elements_ != nullptr; }
  uint8_t* data() const { return reinterpret_cast<uint8_t*>(elements_); }
  size_t size() const { return static_cast<size_t>(length_); }
  // Releases now (mode 0) where the order of releases matters.
  void release() {
    if (elements_ != nullptr) env_->ReleaseByteArrayElements(array_, elements_, 0);
    elements_ = nullptr;
  }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jsize length_;
  jbyte* elements_;
};

// The largest length of a Java array.
inline constexpr size_t JAVA_ARRAY_MAX_LENGTH = 0x7FFFFFFF;

// A new byte[] of `length` bytes with its elements on loan, released (mode 0) at scope end or
// by release(): the one way a result array is made, so it is filled in place. Empty when the VM
// could not make or lend it, or `length` is beyond the largest Java array (nothing is asked of
// the VM then).
class NewByteElements {
 public:
  NewByteElements(JNIEnv* env, size_t length)
      : array_(length <= JAVA_ARRAY_MAX_LENGTH ? env->NewByteArray(static_cast<jsize>(length)) : nullptr),
        elements_(env, array_, static_cast<jsize>(array_ != nullptr ? length : 0)) {}
  explicit operator bool() const { return static_cast<bool>(elements_); }
  jbyteArray array() const { return array_; }
  uint8_t* data() const { return elements_.data(); }
  void release() { elements_.release(); }

 private:
  jbyteArray array_;
  JByteElements elements_;
};

// The elements of a Java char[], with its length taken first.
class JCharElements {
 public:
  JCharElements(JNIEnv* env, jcharArray array)
      : env_(env),
        array_(array),
        length_(array ? env->GetArrayLength(array) : 0),
        elements_(array ? env->GetCharArrayElements(array, nullptr) : nullptr) {}
  ~JCharElements() {
    if (elements_ != nullptr) env_->ReleaseCharArrayElements(array_, elements_, 0);
  }
  JCharElements(const JCharElements&) = delete;
  JCharElements& operator=(const JCharElements&) = delete;

  explicit operator bool() const { return elements_ != nullptr; }
  const jchar* data() const { return elements_; }
  size_t size() const { return static_cast<size_t>(length_); }

 private:
  JNIEnv* env_;
  jcharArray array_;
  jsize length_;
  jchar* elements_;
};

// What a failed result allocation raises: the library's OutOfMemoryError, or nothing of its own.
enum class OnAllocationFailure { RaiseOutOfMemory, ReturnNull };

// A new byte[] of exactly `length` bytes holding `bytes` (may be null when length is 0),
// filled through its elements and released in mode 0. Null when the VM cannot make or lend it,
// raising "Out of memory" first where the caller asks for it. A length beyond the largest
// Java array is refused the same way.
jbyteArray newJavaByteArray(JNIEnv* env, const uint8_t* bytes, size_t length, OnAllocationFailure onFailure);
