// The data encryption calls: containers under a caller's key or the library key, and single
// AES-128 blocks.
#include <algorithm>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/container.h"
#include "crypto/library_key.h"
#include "crypto/wipe.h"
#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"
#include "jni/native_methods.h"

namespace {

// The AES key of a key array: its first 16 bytes, completed with zero bytes when shorter.
void keyFromArray(JNIEnv* env, jbyteArray key, KeyBuffer* out) {
  copyFromJava(env, key, 0, std::min(javaArrayLength(env, key), AES_KEY_SIZE), out->bytes);
}

// The container is sealed from the caller's array straight into the result, both held in
// critical sections (AES over memory only, no other JNI call meanwhile).
jbyteArray encryptContainer(JNIEnv* env, const uint8_t key[16], jbyteArray data) {
  const size_t dataLength = javaArrayLength(env, data);
  size_t length = 0;
  // Refused before anything is made: its container would be no Java array.
  if (!containerLength(dataLength, &length)) {
    throwOutOfMemory(env);
    return nullptr;
  }
  jbyteArray result = newByteArray(env, length);
  if (result == nullptr) {
    throwOutOfMemory(env);
    return nullptr;
  }
  JCriticalBytes plain(env, data, JCriticalBytes::Read);
  if (!plain) return nullptr;
  JCriticalBytes out(env, result, JCriticalBytes::Fill);
  if (!out) return nullptr;
  sealContainer(key, plain.data(), dataLength, out.data());
  return result;
}

// The header block is read first for the data length; then the container is decrypted straight
// into the result (cleared again if the CRC-16 does not match), with no buffer as large as the
// data on either side.
jbyteArray decryptContainer(JNIEnv* env, const uint8_t key[16], jbyteArray data) {
  const size_t length = javaArrayLength(env, data);
  if (length < CONTAINER_HEADER_SIZE) return nullptr;
  uint8_t head[AES_BLOCK_SIZE] = {};
  const size_t headLength = std::min(length, AES_BLOCK_SIZE);
  copyFromJava(env, data, 0, headLength, head);
  size_t dataLength = 0;
  const bool fits = containerDataLength(key, head, length, &dataLength);
  secureWipe(head, sizeof head);
  if (!fits) return nullptr;
  jbyteArray result = newByteArray(env, dataLength);
  if (result == nullptr) {
    throwOutOfMemory(env);
    return nullptr;
  }
  JCriticalBytes sealed(env, data, JCriticalBytes::Read);
  if (!sealed) return nullptr;
  JCriticalBytes out(env, result, JCriticalBytes::Fill);
  if (!out) return nullptr;
  return openContainerInto(key, sealed.data(), length, out.data(), dataLength) ? result : nullptr;
}

enum class ContainerWork { Seal, Open };

jbyteArray containerWith(JNIEnv* env, const uint8_t key[16], jbyteArray data, ContainerWork work) {
  return work == ContainerWork::Seal ? encryptContainer(env, key, data) : decryptContainer(env, key, data);
}

jbyteArray withKeyArray(JNIEnv* env, jbyteArray key, jbyteArray data, ContainerWork work) {
  if (key == nullptr || data == nullptr) return nullptr;
  KeyBuffer aesKey;
  keyFromArray(env, key, &aesKey);
  return containerWith(env, aesKey.bytes, data, work);
}

// The library key is unmasked into this call's stack only, never into a Java array.
jbyteArray withLibraryKey(JNIEnv* env, jbyteArray data, ContainerWork work) {
  if (data == nullptr) return nullptr;
  KeyBuffer aesKey;
  loadLibraryKey(aesKey.bytes);
  return containerWith(env, aesKey.bytes, data, work);
}

jbyteArray cryptBlock(JNIEnv* env, jbyteArray key, jbyteArray block, int32_t direction) {
  if (key == nullptr || block == nullptr) return nullptr;
  // Shorter arrays are outside the callers' contract: refused, never read past.
  const jsize keyLength = env->GetArrayLength(key);
  const jsize blockLength = env->GetArrayLength(block);
  if (static_cast<size_t>(keyLength) < AES_KEY_SIZE || static_cast<size_t>(blockLength) < AES_BLOCK_SIZE) {
    return nullptr;
  }
  KeyBuffer keyBytes;
  uint8_t input[AES_BLOCK_SIZE];
  copyFromJava(env, key, 0, AES_KEY_SIZE, keyBytes.bytes);
  copyFromJava(env, block, 0, AES_BLOCK_SIZE, input);
  AesContext context;
  uint8_t output[AES_BLOCK_SIZE];
  if (direction == AES_ENCRYPT) {
    aesSetEncryptKey(keyBytes.bytes, &context);
    aesEncryptBlock(input, output, &context);
  } else {
    aesSetDecryptKey(keyBytes.bytes, &context);
    aesDecryptBlock(input, output, &context);
  }
  secureWipe(input, sizeof input);
  jbyteArray result = newJavaByteArray(env, output, sizeof output, OnAllocationFailure::RaiseOutOfMemory);
  secureWipe(output, sizeof output);
  return result;
}

}  // namespace

// static native byte[] _Encrypt(byte[] key, byte[] data)
jbyteArray JNICALL KQ_JNI(_1Encrypt___3B_3B)(JNIEnv* env, jclass, jbyteArray key, jbyteArray data) {
  return withKeyArray(env, key, data, ContainerWork::Seal);
}

// static native byte[] _Encrypt(byte[] data), under the library key
jbyteArray JNICALL KQ_JNI(_1Encrypt___3B)(JNIEnv* env, jclass, jbyteArray data) {
  return withLibraryKey(env, data, ContainerWork::Seal);
}

// static native byte[] _Decrypt(byte[] key, byte[] data)
jbyteArray JNICALL KQ_JNI(_1Decrypt___3B_3B)(JNIEnv* env, jclass, jbyteArray key, jbyteArray data) {
  return withKeyArray(env, key, data, ContainerWork::Open);
}

// static native byte[] _Decrypt(byte[] data), under the library key
jbyteArray JNICALL KQ_JNI(_1Decrypt___3B)(JNIEnv* env, jclass, jbyteArray data) {
  return withLibraryKey(env, data, ContainerWork::Open);
}

// static native byte[] _AesEncrypt(byte[] key, byte[] block)
jbyteArray JNICALL KQ_JNI(_1AesEncrypt)(JNIEnv* env, jclass, jbyteArray key, jbyteArray block) {
  return cryptBlock(env, key, block, AES_ENCRYPT);
}

// static native byte[] _AesDecrypt(byte[] key, byte[] block)
jbyteArray JNICALL KQ_JNI(_1AesDecrypt)(JNIEnv* env, jclass, jbyteArray key, jbyteArray block) {
  return cryptBlock(env, key, block, AES_DECRYPT);
}
