// The configuration key methods: making, checking, reading and changing key texts.
#include <cstring>

#include "crypto/config_key.h"
#include "crypto/wipe.h"
#include "jni/hex_text.h"
#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"
#include "jni/native_methods.h"

namespace {

// A checked key text's record, cleared when the call ends: it holds a password digest.
struct OpenedKey {
  ConfigKey record{};
  OpenedKey() = default;
  ~OpenedKey() { secureWipe(&record, sizeof record); }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;
};

// Decodes and checks a key text. False for a null array, a length other than 64 and a CRC-16
// mismatch, raising nothing; false with NumberFormatException "invalid hex format" pending for
// a character pair that is not hexadecimal.
bool openKeyText(JNIEnv* env, jbyteArray key, ConfigKey* record) {
  if (key == nullptr || static_cast<size_t>(env->GetArrayLength(key)) != CONFIG_KEY_TEXT_SIZE) return false;
  uint8_t text[CONFIG_KEY_TEXT_SIZE];
  copyFromJava(env, key, 0, CONFIG_KEY_TEXT_SIZE, text);
  uint8_t sealed[CONFIG_KEY_SEALED_SIZE];
  if (!decodeHex(text, CONFIG_KEY_TEXT_SIZE, sealed)) {
    throwJavaException(env, NUMBER_FORMAT_EXCEPTION, INVALID_HEX_MESSAGE);
    return false;
  }
  return openConfigKey(sealed, record);
}

// Seals the record into a new byte[64] key text; null with "Out of memory" pending.
jbyteArray keyText(JNIEnv* env, ConfigKey* record) {
  uint8_t sealed[CONFIG_KEY_SEALED_SIZE];
  sealConfigKey(record, sealed);
  return bytesToHexString(env, sealed, sizeof sealed);
}

}  // namespace

// static native byte[] keyCreate(boolean cryptActive, String password); a null password is the
// empty text.
jbyteArray JNICALL KQ_JNI(keyCreate)(JNIEnv* env, jclass, jboolean cryptActive, jstring password) {
  JStringChars chars(env, password);
  if (password != nullptr && !chars) return nullptr;
  const char* text = password != nullptr ? chars.get() : "";
  OpenedKey key;
  key.record =
      configKeyForPassword(reinterpret_cast<const uint8_t*>(text), std::strlen(text), cryptActive != JNI_FALSE);
  return keyText(env, &key.record);
}

// static native byte[] keyModify(boolean cryptActive, byte[] key)
jbyteArray JNICALL KQ_JNI(keyModify)(JNIEnv* env, jclass, jboolean cryptActive, jbyteArray key) {
  OpenedKey opened;
  if (!openKeyText(env, key, &opened.record)) return nullptr;
  opened.record.cryptActive = cryptActive != JNI_FALSE ? 1 : 0;
  return keyText(env, &opened.record);
}

// static native boolean keyIsValid(byte[] key)
jboolean JNICALL KQ_JNI(keyIsValid)(JNIEnv* env, jclass, jbyteArray key) {
  OpenedKey opened;
  return openKeyText(env, key, &opened.record) ? JNI_TRUE : JNI_FALSE;
}

// static native boolean cryptActiv(byte[] key)
jboolean JNICALL KQ_JNI(cryptActiv)(JNIEnv* env, jclass, jbyteArray key) {
  OpenedKey opened;
  return openKeyText(env, key, &opened.record) && opened.record.cryptActive != 0 ? JNI_TRUE : JNI_FALSE;
}
