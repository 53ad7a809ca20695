// The choice of the AES implementation, once per process, and the functions of aes.h on it.
#include "crypto/aes.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "crypto/aes_implementation.h"
#include "crypto/cpu_features.h"
#include "crypto/wipe.h"

namespace {

// The last available is the fastest.
const AesImplementation* choose() {
  if (!cryptoPaths().aes) return aesPortable();
  const AesImplementation* all[AES_IMPLEMENTATIONS_MAX];
  // The list holds at least the portable entry, so the index cannot fall below 0. On 64-bit ARM
  // with the AES instructions it is portable, armv8: n is 2 and all[1] is taken.
  return all[aesImplementationsAvailable(all) - 1];
}

std::atomic<const AesImplementation*> inUse{nullptr};

}  // namespace

const AesImplementation* aesImplementationInUse() { return chosenOnce(&inUse, choose); }

size_t aesImplementationsAvailable(const AesImplementation* out[AES_IMPLEMENTATIONS_MAX]) {
  size_t n = 0;
  // The order is a rule, slowest first, because choose() takes the last entry that is not null.
  for (const AesImplementation* aes : {aesPortable(), aesHardware(), aesVaesAvx2(), aesVaesAvx512(), aesArmv8()}) {
    if (aes != nullptr) out[n++] = aes;
  }
  return n;
}

AesContext::~AesContext() { aesWipeContext(this); }

// Covers chain and streamPos as well as the schedule. A plain memset just before the object dies
// could be dropped by the compiler as a dead store.
void aesWipeContext(AesContext* context) { secureWipe(context, sizeof *context); }

const char* aesImplementationName() { return aesImplementationInUse()->name; }

int32_t aesSetEncryptKey(const uint8_t* key, AesContext* context) {
  return aesSetEncryptKeyOn(aesImplementationInUse(), key, context);
}

int32_t aesSetDecryptKey(const uint8_t* key, AesContext* context) {
  return aesSetDecryptKeyOn(aesImplementationInUse(), key, context);
}

void aesEncryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context) {
  aesImplementationInUse()->encryptBlock(context->roundKeys, input, output);
}

void aesDecryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context) {
  aesImplementationInUse()->decryptBlock(context->roundKeys, input, output);
}

void aesCbcCrypt(const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context, AesDirection direction) {
  aesCbcCryptOn(aesImplementationInUse(), input, output, length, context, direction);
}

void aesOfbCrypt(const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context) {
  aesOfbCryptOn(aesImplementationInUse(), input, output, length, context);
}

int32_t aesSetEncryptKeyOn(const AesImplementation* aes, const uint8_t* key, AesContext* context) {
  // Checked before the first write, so a refused call leaves an existing context as it was.
  if (key == nullptr || context == nullptr) return -1;
  // Keying discards any chaining value, so a caller that needs a nonzero IV must set chain after
  // this call.
  std::memset(context->chain, 0, sizeof context->chain);
  context->streamPos = 0;
  aes->expandKey(key, context->roundKeys);
  return 0;
}

int32_t aesSetDecryptKeyOn(const AesImplementation* aes, const uint8_t* key, AesContext* context) {
  // The decryption schedule is derived from the finished encryption schedule, in place. Afterwards
  // the context no longer suits aesEncryptBlock or OFB, which need the original round keys.
  const int32_t result = aesSetEncryptKeyOn(aes, key, context);
  // Leaves before invertSchedule would be handed the round keys of a null context.
  if (result < 0) return result;
  aes->invertSchedule(context->roundKeys);
  return 0;
}

// Bypasses the process-wide choice, so the caller must pass an implementation this processor can
// run, such as one from aesImplementationsAvailable.
void aesEncryptBlockOn(const AesImplementation* aes, const uint8_t* input, uint8_t* output, const AesContext* context) {
  aes->encryptBlock(context->roundKeys, input, output);
}

// Expects the inverted schedule from aesSetDecryptKey or aesSetDecryptKeyOn; nothing here checks
// which kind the context holds.
void aesDecryptBlockOn(const AesImplementation* aes, const uint8_t* input, uint8_t* output, const AesContext* context) {
  aes->decryptBlock(context->roundKeys, input, output);
}
