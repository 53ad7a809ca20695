// The MD5 methods: the digest of a character array and the challenge identifier.
#include <cstring>

#include "crypto/text_digest.h"
#include "crypto/wipe.h"
#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"
#include "jni/native_methods.h"

namespace {

constexpr size_t CID_BUFFER_SIZE = 16;

}  // namespace

// static native byte[] getHash(char[] text): MD5 of the characters' low bytes. Raises nothing
// of its own, also when the result cannot be made.
jbyteArray JNICALL KQ_JNI(getHash)(JNIEnv* env, jclass, jcharArray text) {
  if (text == nullptr) return nullptr;
  JCharElements chars(env, text);
  if (!chars) return nullptr;
  uint8_t digest[16];
  if (!md5OfLowBytes(chars.data(), chars.size(), digest)) return nullptr;
  // The digest of what may be a password goes to Java; no copy stays on this stack.
  jbyteArray result = newJavaByteArray(env, digest, sizeof digest, OnAllocationFailure::ReturnNull);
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
  JByteElements otidBytes(env, otid);
  if (!otidBytes) return nullptr;
  if (static_cast<size_t>(env->GetArrayLength(pw)) != CID_BUFFER_SIZE) {
    throwJavaException(env, CONFIG_EXCEPTION, "invalid pw buf.");
    return nullptr;
  }
  JByteElements pwBytes(env, pw);
  if (!pwBytes) return nullptr;
  JStringChars chars(env, text);
  if (!chars) return nullptr;
  uint8_t cid[16];
  if (!challengeId(otidBytes.data(), pwBytes.data(), reinterpret_cast<const uint8_t*>(chars.get()),
                   std::strlen(chars.get()), cid)) {
    return nullptr;
  }
  jbyteArray result = newJavaByteArray(env, cid, sizeof cid, OnAllocationFailure::ReturnNull);
  secureWipe(cid, sizeof cid);
  return result;
}
