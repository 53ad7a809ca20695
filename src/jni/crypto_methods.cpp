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
bool keyFromArray(JNIEnv* env, jbyteArray key, KeyBuffer* out) {
  JByteElements bytes(env, key);
  if (!bytes) return false;
  const size_t n = std::min(bytes.size(), AES_KEY_SIZE);
  if (n > 0) std::memcpy(out->bytes, bytes.data(), n);
  return true;
}

jbyteArray encryptContainer(JNIEnv* env, const uint8_t key[16], jbyteArray data) {
  size_t length = 0;
  // Refused before the data is copied out of the VM: its container would be no Java array.
  if (!containerLength(static_cast<size_t>(env->GetArrayLength(data)), &length)) {
    throwOutOfMemory(env);
    return nullptr;
  }
  JByteElements plain(env, data);
  if (!plain) return nullptr;
  NewByteElements out(env, length);
  if (!out) {
    throwOutOfMemory(env);
    return nullptr;
  }
  sealContainer(key, plain.data(), plain.size(), out.data());
  return out.array();
}

jbyteArray decryptContainer(JNIEnv* env, const uint8_t key[16], jbyteArray data) {
  if (static_cast<size_t>(env->GetArrayLength(data)) < CONTAINER_HEADER_SIZE) return nullptr;
  JByteElements sealed(env, data);
  if (!sealed) return nullptr;
  size_t dataLength = 0;
  if (!containerDataLength(key, sealed.data(), sealed.size(), &dataLength)) return nullptr;
  // The result array is the only buffer as large as the data: the container is decrypted into
  // it piece by piece, and cleared again if the CRC-16 does not match.
  NewByteElements out(env, dataLength);
  if (!out) {
    throwOutOfMemory(env);
    return nullptr;
  }
  return openContainerInto(key, sealed.data(), sealed.size(), out.data(), dataLength) ? out.array() : nullptr;
}

enum class ContainerWork { Seal, Open };

jbyteArray containerWith(JNIEnv* env, const uint8_t key[16], jbyteArray data, ContainerWork work) {
  return work == ContainerWork::Seal ? encryptContainer(env, key, data) : decryptContainer(env, key, data);
}

jbyteArray withKeyArray(JNIEnv* env, jbyteArray key, jbyteArray data, ContainerWork work) {
  if (key == nullptr || data == nullptr) return nullptr;
  KeyBuffer aesKey;
  if (!keyFromArray(env, key, &aesKey)) return nullptr;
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
  JByteElements keyBytes(env, key, keyLength);
  if (!keyBytes) return nullptr;
  JByteElements input(env, block, blockLength);
  if (!input) return nullptr;
  AesContext context;
  uint8_t output[AES_BLOCK_SIZE];
  if (direction == AES_ENCRYPT) {
    aesSetEncryptKey(keyBytes.data(), &context);
    aesEncryptBlock(input.data(), output, &context);
  } else {
    aesSetDecryptKey(keyBytes.data(), &context);
    aesDecryptBlock(input.data(), output, &context);
  }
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
