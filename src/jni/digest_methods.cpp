// The MD5 methods: the digest of a character array and the challenge identifier.
#include <cstring>

#include "crypto/text_digest.h"
#include "crypto/wipe.h"
#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"
#include "jni/native_methods.h"

namespace {

constexpr size_t CID_BUFFER_SIZE = 16;

// The copy of pw, cleared on every path.
using PwBuffer = KeyBuffer;

static_assert(MD5_TEXT_PIECE == ARRAY_CHUNK_LENGTH, "getHash reads the text in the chunks of the other methods");

// The text of getHash, read from its array.
struct JavaText {
  JNIEnv* env;
  jcharArray array;
};

void readJavaText(const void* source, size_t at, size_t n, uint16_t* out) {
  const JavaText& text = *static_cast<const JavaText*>(source);
  copyFromJava(text.env, text.array, at, n, out);
}

}  // namespace

// static native byte[] getHash(char[] text): MD5 of the characters' low bytes. Raises nothing
// of its own, also when the result cannot be made. The text, which may be a password, passes
// through one stack piece at a time, cleared after.
jbyteArray JNICALL KQ_JNI(getHash)(JNIEnv* env, jclass, jcharArray text) {
  if (text == nullptr) return nullptr;
  const JavaText source{env, text};
  uint8_t digest[16];
  md5OfLowBytes(&source, readJavaText, javaArrayLength(env, text), digest);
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
  challengeId(otidBytes, pwBytes.bytes, reinterpret_cast<const uint8_t*>(chars.get()), std::strlen(chars.get()), cid);
  jbyteArray result = newJavaByteArray(env, cid, sizeof cid, OnAllocationFailure::ReturnNull);
  secureWipe(cid, sizeof cid);
  return result;
}
