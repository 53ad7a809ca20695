/*
 * Normalizes IP address text for Java. Both entry points pass their family and error message to
 * one helper, which rewrites the characters into a stack buffer and returns them as a new string,
 * or raises UnknownHostException.
 */
#include "platform/address_conversions.h"
#include "jni/java_exceptions.h"
#include "jni/native_methods.h"
#include "jni/jni_guards.h"

namespace {

constexpr size_t IPV4_TEXT_CAPACITY = 22;
constexpr size_t IPV6_TEXT_CAPACITY = 65;

jstring trimAddress(JNIEnv* env, jstring address, int family, const char* invalidMessage) {
  // A null address gives null with no exception.
  if (address == nullptr) return nullptr;
  JStringChars text(env, address);
  if (!text) return nullptr;
  char normal[IPV6_TEXT_CAPACITY] = {};
  // The limit passed on is the family's own, 22 or 65, though the buffer has the larger size for
  // both.
  const size_t capacity = family == PLATFORM_AF_INET6 ? IPV6_TEXT_CAPACITY : IPV4_TEXT_CAPACITY;
  if (!normalizeAddress(family, text.get(), normal, capacity)) {
    throwJavaException(env, UNKNOWN_HOST_EXCEPTION, invalidMessage);
    return nullptr;
  }
  return env->NewStringUTF(normal);
}

}  // namespace

// static native String ipv4Trim(String address)
jstring JNICALL KQ_JNI(ipv4Trim)(JNIEnv* env, jclass, jstring address) {
  return trimAddress(env, address, PLATFORM_AF_INET, "IPv4 addr is invalid.");
}

// static native String ipv6Trim(String address)
jstring JNICALL KQ_JNI(ipv6Trim)(JNIEnv* env, jclass, jstring address) {
  return trimAddress(env, address, PLATFORM_AF_INET6, "IPv6 addr is invalid.");
}
