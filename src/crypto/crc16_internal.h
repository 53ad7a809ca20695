// Internal to the CRC-16 sources.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define KQ_CRC16_CLMUL 1
// The CRC-16 of `length` bytes continued from `crc`, length at least CRC16_CLMUL_MIN;
// PCLMULQDQ and SSE4.1 needed.
uint16_t crc16Clmul(uint16_t crc, const uint8_t* data, size_t length);
#endif

#if defined(__aarch64__)
#define KQ_CRC16_PMULL 1
// The same on the ARMv8 carry-less multiply (PMULL).
uint16_t crc16Pmull(uint16_t crc, const uint8_t* data, size_t length);
#endif

inline constexpr size_t CRC16_CLMUL_MIN = 128;

// For the folding by carry-less multiplication (crc16_clmul.cpp has the algebra): x^n mod P,
// placed for the multiplier, the coefficient of x^j at bit 63 - j.
constexpr uint64_t crc16FoldConstant(int n) {
  uint32_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;
  }
  uint64_t v = 0;
  for (int j = 0; j < 16; ++j) {
    if ((r >> j) & 1) v |= uint64_t{1} << (63 - j);
  }
  return v;
}

// The two constants of a fold over d bits: for the block's first (low) 64 bits and its last.
struct Crc16Fold {
  uint64_t forLow, forHigh;
};
constexpr Crc16Fold crc16FoldOver(int d) { return Crc16Fold{crc16FoldConstant(d + 63), crc16FoldConstant(d - 1)}; }
