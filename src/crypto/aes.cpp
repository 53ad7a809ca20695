// AES-128 key schedules, single blocks and the whole-block work of the modes, each sent to
// the processor's AES instructions or to the portable bitsliced code (see aes.h).
#include "crypto/aes.h"

#include <cstring>

#include "crypto/aes_armv8.h"
#include "crypto/aes_blocks.h"
#include "crypto/aes_hardware.h"
#include "crypto/aes_portable.h"
#include "crypto/cpu_features.h"
#include "crypto/wipe.h"

#if defined(KQ_AES_ARMV8)
// On 64-bit ARM the hardware path is the ARMv8 cryptography instructions.
#define KQ_AES_HARDWARE 1
namespace {
void aesHardwareExpandKey(const uint8_t key[16], uint32_t roundKeys[44]) { aesArmv8ExpandKey(key, roundKeys); }
void aesHardwareInvertSchedule(uint32_t roundKeys[44]) { aesArmv8InvertSchedule(roundKeys); }
void aesHardwareEncryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  aesArmv8EncryptBlock(roundKeys, input, output);
}
void aesHardwareDecryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  aesArmv8DecryptBlock(roundKeys, input, output);
}
void aesHardwareCbcEncrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                           size_t blocks) {
  aesArmv8CbcEncrypt(roundKeys, chain, input, output, blocks);
}
void aesHardwareCbcDecrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                           size_t blocks) {
  aesArmv8CbcDecrypt(roundKeys, chain, input, output, blocks);
}
void aesHardwareOfbBlocks(const uint32_t roundKeys[44], uint8_t feedback[16], const uint8_t* input, uint8_t* output,
                          size_t blocks) {
  aesArmv8OfbBlocks(roundKeys, feedback, input, output, blocks);
}
}  // namespace
#endif

namespace {

// Only where the build has the hardware code; elsewhere every path is the portable one.
inline bool hardware(AesPath path) {
#if defined(KQ_AES_HARDWARE)
  return path == AesPath::Hardware;
#else
  (void)path;
  return false;
#endif
}

// The portable code wants the schedule as bit planes: made per call, cleared after it.
struct SlicedKeys {
  AesSlicedKeys keys;
  explicit SlicedKeys(const AesContext* context) { aesPortableSliceKeys(context->roundKeys, &keys); }
  ~SlicedKeys() { aesPortableWipeKeys(&keys); }
  SlicedKeys(const SlicedKeys&) = delete;
  SlicedKeys& operator=(const SlicedKeys&) = delete;
};

inline void xor16(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

}  // namespace

AesContext::~AesContext() { aesWipeContext(this); }

void aesWipeContext(AesContext* context) { secureWipe(context, sizeof *context); }

AesPath aesCurrentPath() { return cryptoPaths().aes ? AesPath::Hardware : AesPath::Portable; }

bool aesPathAvailable(AesPath path) {
  if (path == AesPath::Portable) return true;
#if defined(KQ_AES_HARDWARE)
  return cryptoPathsOfProcessor().aes;
#else
  return false;
#endif
}

const char* aesImplementationName() { return aesCurrentPath() == AesPath::Hardware ? "hardware" : "portable"; }

int32_t aesSetEncryptKey(const uint8_t* key, AesContext* context) {
  return aesSetEncryptKeyOn(aesCurrentPath(), key, context);
}

int32_t aesSetDecryptKey(const uint8_t* key, AesContext* context) {
  return aesSetDecryptKeyOn(aesCurrentPath(), key, context);
}

void aesEncryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context) {
  aesEncryptBlockOn(aesCurrentPath(), input, output, context);
}

void aesDecryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context) {
  aesDecryptBlockOn(aesCurrentPath(), input, output, context);
}

void aesCbcCrypt(const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context, int32_t direction) {
  aesCbcCryptOn(aesCurrentPath(), input, output, length, context, direction);
}

void aesOfbCrypt(const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context) {
  aesOfbCryptOn(aesCurrentPath(), input, output, length, context);
}

int32_t aesSetEncryptKeyOn(AesPath path, const uint8_t* key, AesContext* context) {
  if (key == nullptr || context == nullptr) return -1;
  std::memset(context->chain, 0, sizeof context->chain);
  context->streamPos = 0;
#if defined(KQ_AES_HARDWARE)
  if (hardware(path)) {
    aesHardwareExpandKey(key, context->roundKeys);
    return 0;
  }
#endif
  aesPortableExpandKey(key, context->roundKeys);
  return 0;
}

int32_t aesSetDecryptKeyOn(AesPath path, const uint8_t* key, AesContext* context) {
  const int32_t result = aesSetEncryptKeyOn(path, key, context);
  if (result < 0) return result;
#if defined(KQ_AES_HARDWARE)
  if (hardware(path)) {
    aesHardwareInvertSchedule(context->roundKeys);
    return 0;
  }
#endif
  aesPortableInvertSchedule(context->roundKeys);
  return 0;
}

void aesEncryptBlockOn(AesPath path, const uint8_t* input, uint8_t* output, const AesContext* context) {
#if defined(KQ_AES_HARDWARE)
  if (hardware(path)) {
    aesHardwareEncryptBlock(context->roundKeys, input, output);
    return;
  }
#endif
  SlicedKeys sliced(context);
  aesPortableEncrypt(&sliced.keys, input, output, 1);
}

void aesDecryptBlockOn(AesPath path, const uint8_t* input, uint8_t* output, const AesContext* context) {
#if defined(KQ_AES_HARDWARE)
  if (hardware(path)) {
    aesHardwareDecryptBlock(context->roundKeys, input, output);
    return;
  }
#endif
  SlicedKeys sliced(context);
  aesPortableDecrypt(&sliced.keys, input, output, 1);
}

void aesCbcEncryptBlocks(AesPath path, const AesContext* context, uint8_t chain[16], const uint8_t* input,
                         uint8_t* output, size_t blocks) {
  if (blocks == 0) return;
#if defined(KQ_AES_HARDWARE)
  if (hardware(path)) {
    aesHardwareCbcEncrypt(context->roundKeys, chain, input, output, blocks);
    return;
  }
#endif
  SlicedKeys sliced(context);
  uint8_t x[16];
  for (size_t k = 0; k < blocks; ++k) {
    xor16(x, input + 16 * k, chain);
    aesPortableEncrypt(&sliced.keys, x, chain, 1);
    std::memcpy(output + 16 * k, chain, 16);
  }
  secureWipe(x, sizeof x);
}

void aesCbcDecryptBlocks(AesPath path, const AesContext* context, uint8_t chain[16], const uint8_t* input,
                         uint8_t* output, size_t blocks) {
  if (blocks == 0) return;
#if defined(KQ_AES_HARDWARE)
  if (hardware(path)) {
    aesHardwareCbcDecrypt(context->roundKeys, chain, input, output, blocks);
    return;
  }
#endif
  // Four blocks at a time, the bitsliced width; the ciphertext is copied aside first, so
  // that in place works.
  SlicedKeys sliced(context);
  uint8_t c[64], d[64];
  for (size_t k = 0; k < blocks;) {
    const size_t n = blocks - k < 4 ? blocks - k : 4;
    std::memcpy(c, input + 16 * k, 16 * n);
    aesPortableDecrypt(&sliced.keys, c, d, n);
    xor16(output + 16 * k, d, chain);
    for (size_t j = 1; j < n; ++j) xor16(output + 16 * (k + j), d + 16 * j, c + 16 * (j - 1));
    std::memcpy(chain, c + 16 * (n - 1), 16);
    k += n;
  }
  secureWipe(d, sizeof d);
}

void aesOfbBlocks(AesPath path, const AesContext* context, uint8_t feedback[16], const uint8_t* input, uint8_t* output,
                  size_t blocks) {
  if (blocks == 0) return;
#if defined(KQ_AES_HARDWARE)
  if (hardware(path)) {
    aesHardwareOfbBlocks(context->roundKeys, feedback, input, output, blocks);
    return;
  }
#endif
  SlicedKeys sliced(context);
  for (size_t k = 0; k < blocks; ++k) {
    aesPortableEncrypt(&sliced.keys, feedback, feedback, 1);
    xor16(output + 16 * k, input + 16 * k, feedback);
  }
}
