// CBC with the final-partial-block rule: encryption pads a partial last block with zeros
// before chaining and always writes whole blocks; decryption writes exactly the length asked
// for. The whole blocks go to the implementation (aes_implementation.h) in one call.
#include <cstring>

#include "crypto/aes.h"
#include "crypto/aes_implementation.h"
#include "crypto/wipe.h"

namespace {

void cbcEncrypt(const AesImplementation* aes, const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context) {
  const size_t whole = length / 16;
  const size_t rest = length % 16;
  aes->cbcEncrypt(context->roundKeys, context->chain, input, output, whole);
  if (rest > 0) {
    // The last block is the remaining bytes followed by zeros. It is built aside: in place,
    // the output block still holds those input bytes.
    uint8_t x[16] = {};
    std::memcpy(x, input + 16 * whole, rest);
    aes->cbcEncrypt(context->roundKeys, context->chain, x, output + 16 * whole, 1);
    secureWipe(x, sizeof x);
  }
}

// Separate buffers or in place alike: a final partial block is decrypted whole aside, and
// only its first `rest` bytes are written (in place, the others keep their ciphertext).
void cbcDecrypt(const AesImplementation* aes, const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context) {
  const size_t whole = length / 16;
  const size_t rest = length % 16;
  aes->cbcDecrypt(context->roundKeys, context->chain, input, output, whole);
  if (rest > 0) {
    uint8_t t[16];
    std::memcpy(t, input + 16 * whole, 16);
    aes->cbcDecrypt(context->roundKeys, context->chain, t, t, 1);
    std::memcpy(output + 16 * whole, t, rest);
    secureWipe(t, sizeof t);
  }
}

}  // namespace

void aesCbcCryptOn(const AesImplementation* aes, const uint8_t* input, uint8_t* output, uint32_t length,
                   AesContext* context, AesDirection direction) {
  if (length == 0) return;
  if (direction == AES_ENCRYPT) {
    cbcEncrypt(aes, input, output, length, context);
  } else {
    cbcDecrypt(aes, input, output, length, context);
  }
}
