// The constant tables of the table-driven AES: read-only, shared by every context.
#pragma once

#include <cstdint>

struct AesTables {
  // Encryption tables, one per byte position of a column: te[0][x] packs the MixColumns
  // column (2s, s, s, 3s) of s = S-box(x), first byte most significant; te[1..3] are its
  // rotations to the right by 8, 16 and 24 bits. s is byte 1 of te[0][x] (bits 8 to 15), so
  // the tables serve as the S-box too.
  uint32_t te[4][256];
  // Decryption tables of the same shape: (14v, 9v, 13v, 11v) of v = inverse S-box(x).
  uint32_t td[4][256];
  uint8_t invSbox[256];
  // Round constants 0x01 ... 0x36, each in the most significant byte.
  uint32_t rcon[10];
};

extern const AesTables AES_TABLES;

inline uint32_t aesSbox(uint32_t x) { return (AES_TABLES.te[0][x & 0xFF] >> 8) & 0xFF; }
