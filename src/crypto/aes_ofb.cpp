// OFB: the keystream is E(chain), E(E(chain)), ...; the feedback block is renewed lazily,
// when the next byte needs it, so a stream cut into calls of any lengths is one stream.
#include "crypto/aes.h"
#include "crypto/aes_implementation.h"

void aesOfbCryptOn(const AesImplementation* aes, const uint8_t* input, uint8_t* output, uint32_t length,
                   AesContext* context) {
  uint8_t* chain = context->chain;
  uint32_t pos = context->streamPos;
  uint32_t i = 0;
  // Finish the keystream block that an earlier call started.
  while (i < length && pos != 0) {
    output[i] = static_cast<uint8_t>(input[i] ^ chain[pos]);
    ++i;
    pos = (pos + 1) % 16;
  }
  // Whole blocks in one call; after them pos is 0 and chain still holds the last keystream
  // block.
  const uint32_t blocks = (length - i) / 16;
  aes->ofbBlocks(context->roundKeys, chain, input + i, output + i, blocks);
  i += 16 * blocks;
  if (i < length) {
    aes->encryptBlock(context->roundKeys, chain, chain);
    while (i < length) {
      output[i] = static_cast<uint8_t>(input[i] ^ chain[pos]);
      ++i;
      ++pos;
    }
  }
  context->streamPos = static_cast<uint8_t>(pos);
}
