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
  if (lowValue < 0) return false;
  const int highValue = hexDigitValue(high);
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

jbyteArray hexToByteArray(JNIEnv* env, const uint8_t* chars, size_t count) {
  NewByteElements out(env, count / 2);
  if (!out) {
    throwOutOfMemory(env);
    return nullptr;
  }
  const bool valid = decodeHex(chars, count, out.data());
  out.release();  // before raising: no VM call but the release may follow an exception
  if (!valid) {
    throwJavaException(env, NUMBER_FORMAT_EXCEPTION, INVALID_HEX_MESSAGE);
    return nullptr;
  }
  return out.array();
}

jbyteArray bytesToHexString(JNIEnv* env, const uint8_t* bytes, size_t count) {
  // 2 * count must stay a Java array length; the check divides so that it cannot wrap.
  if (count > static_cast<size_t>(INT32_MAX) / 2) {
    throwOutOfMemory(env);
    return nullptr;
  }
  NewByteElements out(env, 2 * count);
  if (!out) {
    throwOutOfMemory(env);
    return nullptr;
  }
  encodeHex(bytes, count, out.data());
  return out.array();
}

// static native byte[] Hex2Bytes(byte[] hex)
jbyteArray JNICALL KQ_JNI(Hex2Bytes)(JNIEnv* env, jclass, jbyteArray hex) {
  if (hex == nullptr) return nullptr;
  if (env->GetArrayLength(hex) % 2 != 0) {
    throwJavaException(env, NUMBER_FORMAT_EXCEPTION, INVALID_HEX_MESSAGE);
    return nullptr;
  }
  JByteElements chars(env, hex);
  if (!chars) return nullptr;
  return hexToByteArray(env, chars.data(), chars.size());
}

// static native byte[] Bytes2Hex(byte[] data)
jbyteArray JNICALL KQ_JNI(Bytes2Hex)(JNIEnv* env, jclass, jbyteArray data) {
  if (data == nullptr) return nullptr;
  JByteElements bytes(env, data);
  if (!bytes) return nullptr;
  return bytesToHexString(env, bytes.data(), bytes.size());
}
