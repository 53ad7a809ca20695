// The MD5 methods: the digest of a character array and the challenge identifier.
#include <cstring>

#include "crypto/md5.h"
#include "crypto/text_digest.h"
#include "crypto/wipe.h"
#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"
#include "jni/native_methods.h"

namespace {

constexpr size_t CID_BUFFER_SIZE = 16;

// The copy of pw, cleared on every path.
using PwBuffer = KeyBuffer;

}  // namespace

// static native byte[] getHash(char[] text): MD5 of the characters' low bytes. Raises nothing
// of its own, also when the result cannot be made.
jbyteArray JNICALL KQ_JNI(getHash)(JNIEnv* env, jclass, jcharArray text) {
  if (text == nullptr) return nullptr;
  const size_t count = javaArrayLength(env, text);
  // The text, which may be a password, passes through one stack chunk at a time, cleared after.
  uint16_t chunk[ARRAY_CHUNK_LENGTH];
  Md5Context md5;
  bool ok = md5Init(&md5) != 0;
  for (size_t at = 0; ok && at < count; at += ARRAY_CHUNK_LENGTH) {
    const size_t n = count - at < ARRAY_CHUNK_LENGTH ? count - at : ARRAY_CHUNK_LENGTH;
    copyFromJava(env, text, at, n, chunk);
    ok = md5UpdateLowBytes(&md5, chunk, n) != 0;
  }
  secureWipe(chunk, sizeof chunk);
  uint8_t digest[16];
  ok = md5Final(digest, &md5) != 0 && ok;
  // The digest of what may be a password goes to Java; no copy stays on this stack.
  jbyteArray result = ok ? newJavaByteArray(env, digest, sizeof digest, OnAllocationFailure::ReturnNull) : nullptr;
  secureWipe(digest, sizeof digest);
  return result;
}

// static native byte[] _getCID(byte[] otid, byte[] pw, String text)
//     throws KQControllerConfigException
jbyteArray JNICALL KQ_JNI(_1getCID)(JNIEnv* env, jclass, jbyteArray otid, jbyteArray pw, jstring text) {
  if (otid == nullptr || pw == nullptr || text == nullptr) return nullptr;
  // otid is checked first, so that with both wrong the message names otid.
  if (static_cast<size_t>(env->GetArrayLength(otid)) != CID_BUFFER_SIZE) {
    throwJavaException(env, CONFIG_EXCEPTION, "invalid otid buf.");
    return nullptr;
  }
  uint8_t otidBytes[CID_BUFFER_SIZE];
  copyFromJava(env, otid, 0, CID_BUFFER_SIZE, otidBytes);
  if (static_cast<size_t>(env->GetArrayLength(pw)) != CID_BUFFER_SIZE) {
    throwJavaException(env, CONFIG_EXCEPTION, "invalid pw buf.");
    return nullptr;
  }
  PwBuffer pwBytes;
  copyFromJava(env, pw, 0, CID_BUFFER_SIZE, pwBytes.bytes);
  JStringChars chars(env, text);
  if (!chars) return nullptr;
  uint8_t cid[16];
  if (!challengeId(otidBytes, pwBytes.bytes, reinterpret_cast<const uint8_t*>(chars.get()), std::strlen(chars.get()),
                   cid)) {
    return nullptr;
  }
  jbyteArray result = newJavaByteArray(env, cid, sizeof cid, OnAllocationFailure::ReturnNull);
  secureWipe(cid, sizeof cid);
  return result;
}
