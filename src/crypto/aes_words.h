// Internal to the AES sources: a block as four column words, byte 4j the most significant of
// word j (the FIPS-197 order). The modes keep their chaining value in this form between blocks.
#pragma once

#include <cstdint>

#include "crypto/aes.h"

inline uint32_t aesLoadWord(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void aesStoreWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline void aesLoadBlock(const uint8_t* p, uint32_t w[4]) {
  for (int j = 0; j < 4; ++j) w[j] = aesLoadWord(p + 4 * j);
}

inline void aesStoreBlock(uint8_t* p, const uint32_t w[4]) {
  for (int j = 0; j < 4; ++j) aesStoreWord(p + 4 * j, w[j]);
}

// Encrypts the block held in `state` in place (needs the encryption schedule).
void aesEncryptWords(uint32_t state[4], const AesContext* context);
