/*
 * Converts between bytes and hexadecimal text, in native memory and in Java arrays. The pair and
 * buffer functions work on memory alone; the functions that take a JNIEnv make the result array
 * first, then move the data through fixed stack buffers chunk by chunk, so stack use does not grow
 * with the input. Decoding stops at the first bad pair with NumberFormatException, while encoding
 * fails only when no result array can be had.
 */
#include "jni/hex_text.h"

#include "jni/java_exceptions.h"
#include "jni/native_methods.h"
#include "jni/jni_guards.h"

namespace {

int hexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isCSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool decodeHexPair(uint8_t high, uint8_t low, uint8_t* out) {
  const int lowValue = hexDigitValue(low);
  // Every accepted form ends in a hex digit, so this test alone refuses "1 " and "0x".
  if (lowValue < 0) return false;
  const int highValue = hexDigitValue(high);
  // Without a high digit the first character may still be white space or a sign: " 5" and "+5"
  // give 5, and "-a" gives -10, which the cast wraps to 0xF6.
  if (highValue >= 0) {
    *out = static_cast<uint8_t>(highValue * 16 + lowValue);
  } else if (isCSpace(high) || high == '+') {
    *out = static_cast<uint8_t>(lowValue);
  } else if (high == '-') {
    *out = static_cast<uint8_t>(-lowValue);
  } else {
    return false;
  }
  return true;
}

// An odd last character is ignored, and bytes decoded before a bad pair stay in out.
bool decodeHex(const uint8_t* chars, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count / 2; ++i) {
    if (!decodeHexPair(chars[2 * i], chars[2 * i + 1], &out[i])) return false;
  }
  return true;
}

void encodeHex(const uint8_t* bytes, size_t count, uint8_t* out) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<uint8_t>(digits[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<uint8_t>(digits[bytes[i] & 0x0F]);
  }
}

jbyteArray hexToByteArray(JNIEnv* env, jbyteArray hex, size_t count) {
  jbyteArray result = newByteArray(env, count / 2);
  if (result == nullptr) {
    throwOutOfMemory(env);
    return nullptr;
  }
  uint8_t chars[2 * ARRAY_CHUNK_LENGTH];
  uint8_t bytes[ARRAY_CHUNK_LENGTH];
  for (size_t at = 0; at < count / 2; at += ARRAY_CHUNK_LENGTH) {
    // For 5000 characters the result has 2500 bytes: n is 2048, then 452, read from character
    // offsets 0 and 4096.
    const size_t n = count / 2 - at < ARRAY_CHUNK_LENGTH ? count / 2 - at : ARRAY_CHUNK_LENGTH;
    copyFromJava(env, hex, 2 * at, 2 * n, chars);
    if (!decodeHex(chars, 2 * n, bytes)) {
      throwJavaException(env, NUMBER_FORMAT_EXCEPTION, INVALID_HEX_MESSAGE);
      return nullptr;
    }
    copyToJava(env, result, at, n, bytes);
  }
  return result;
}

namespace {

// The hexadecimal text of `count` bytes, taken from the Java array `source` or, where that is
// null, from `bytes`, in a new array.
jbyteArray hexText(JNIEnv* env, const uint8_t* bytes, jbyteArray source, size_t count) {
  // 2 * count must stay a Java array length; the check divides so that it cannot wrap.
  if (count > static_cast<size_t>(INT32_MAX) / 2) {
    throwOutOfMemory(env);
    return nullptr;
  }
  jbyteArray result = newByteArray(env, 2 * count);
  if (result == nullptr) {
    throwOutOfMemory(env);
    return nullptr;
  }
  uint8_t chunk[ARRAY_CHUNK_LENGTH];
  uint8_t chars[2 * ARRAY_CHUNK_LENGTH];
  for (size_t at = 0; at < count; at += ARRAY_CHUNK_LENGTH) {
    const size_t n = count - at < ARRAY_CHUNK_LENGTH ? count - at : ARRAY_CHUNK_LENGTH;
    // Native bytes are encoded where they lie; only a Java source is copied through chunk.
    const uint8_t* from = source == nullptr ? bytes + at : chunk;
    if (source != nullptr) copyFromJava(env, source, at, n, chunk);
    encodeHex(from, n, chars);
    copyToJava(env, result, 2 * at, 2 * n, chars);
  }
  return result;
}

}  // namespace

jbyteArray bytesToHexString(JNIEnv* env, const uint8_t* bytes, size_t count) {
  return hexText(env, bytes, nullptr, count);
}

// static native byte[] Hex2Bytes(byte[] hex)
jbyteArray JNICALL KQ_JNI(Hex2Bytes)(JNIEnv* env, jclass, jbyteArray hex) {
  if (hex == nullptr) return nullptr;
  const size_t count = javaArrayLength(env, hex);
  // Odd lengths must be refused here, because hexToByteArray halves the count and would silently
  // drop the last character.
  if (count % 2 != 0) {
    throwJavaException(env, NUMBER_FORMAT_EXCEPTION, INVALID_HEX_MESSAGE);
    return nullptr;
  }
  return hexToByteArray(env, hex, count);
}

// static native byte[] Bytes2Hex(byte[] data)
jbyteArray JNICALL KQ_JNI(Bytes2Hex)(JNIEnv* env, jclass, jbyteArray data) {
  if (data == nullptr) return nullptr;
  return hexText(env, nullptr, data, javaArrayLength(env, data));
}
