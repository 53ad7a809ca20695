// CBC over the single-block transforms, with the final-partial-block rule: encryption pads a
// partial last block with zeros before chaining and always writes whole blocks; decryption
// writes exactly the length asked for.
#include "crypto/aes.h"
#include "crypto/aes_words.h"

#include <cstring>

namespace {

inline void xorBlock(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// The chaining value stays in column words from block to block.
void cbcEncrypt(const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context) {
  const uint32_t whole = length / 16;
  const uint32_t rest = length % 16;
  uint32_t q[4];
  aesLoadBlock(context->chain, q);
  for (uint32_t k = 0; k < whole; ++k) {
    const uint8_t* in = input + 16 * size_t{k};
    for (int j = 0; j < 4; ++j) q[j] ^= aesLoadWord(in + 4 * j);
    aesEncryptWords(q, context);
    aesStoreBlock(output + 16 * size_t{k}, q);
  }
  if (rest > 0) {
    // The last block is the remaining bytes followed by zeros, XOR the chaining value. It is
    // built aside: in place, the output block still holds those input bytes.
    const uint8_t* in = input + 16 * size_t{whole};
    uint8_t x[16];
    aesStoreBlock(x, q);
    for (uint32_t i = 0; i < rest; ++i) x[i] = static_cast<uint8_t>(x[i] ^ in[i]);
    aesLoadBlock(x, q);
    aesEncryptWords(q, context);
    aesStoreBlock(output + 16 * size_t{whole}, q);
  }
  aesStoreBlock(context->chain, q);
}

void cbcDecryptSeparate(const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context) {
  const uint32_t whole = length / 16;
  const uint32_t rest = length % 16;
  const uint8_t* q = context->chain;
  uint8_t t[16];
  for (uint32_t k = 0; k < whole; ++k) {
    const uint8_t* in = input + 16 * size_t{k};
    aesDecryptBlock(in, t, context);
    xorBlock(output + 16 * size_t{k}, t, q);
    q = in;
  }
  if (rest > 0) {
    const uint8_t* in = input + 16 * size_t{whole};
    aesDecryptBlock(in, t, context);
    uint8_t* out = output + 16 * size_t{whole};
    for (uint32_t i = 0; i < rest; ++i) out[i] = static_cast<uint8_t>(t[i] ^ q[i]);
    q = in;
  }
  if (q != context->chain) std::memcpy(context->chain, q, 16);
}

void cbcDecryptInPlace(uint8_t* buffer, uint32_t length, AesContext* context) {
  const uint32_t whole = length / 16;
  const uint32_t rest = length % 16;
  uint8_t saved[16];
  for (uint32_t k = 0; k < whole; ++k) {
    uint8_t* block = buffer + 16 * size_t{k};
    std::memcpy(saved, block, 16);
    aesDecryptBlock(block, block, context);
    xorBlock(block, block, context->chain);
    std::memcpy(context->chain, saved, 16);
  }
  if (rest > 0) {
    // The whole block is decrypted, but only its first `rest` bytes are written back; the
    // others keep their ciphertext.
    uint8_t* block = buffer + 16 * size_t{whole};
    std::memcpy(saved, block, 16);
    uint8_t t[16];
    aesDecryptBlock(saved, t, context);
    for (uint32_t i = 0; i < rest; ++i) block[i] = static_cast<uint8_t>(t[i] ^ context->chain[i]);
    std::memcpy(context->chain, saved, 16);
  }
}

}  // namespace

void aesCbcCrypt(const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context, int32_t direction) {
  if (length == 0) return;
  if (direction == AES_ENCRYPT) {
    cbcEncrypt(input, output, length, context);
  } else if (input == output) {
    cbcDecryptInPlace(output, length, context);
  } else {
    cbcDecryptSeparate(input, output, length, context);
  }
}
