// Internal to the CRC-16 sources, and open to the tests and benchmarks: one table of functions
// per CRC-16 implementation; crc16.cpp chooses one once.
#pragma once

#include <cstddef>
#include <cstdint>

struct Crc16Implementation {
  const char* name;
  // Continues a CRC-16 from `crc` (0 to start) over `length` bytes.
  uint16_t (*update)(uint16_t crc, const uint8_t* data, size_t length);
};

// Slicing by 8 (crc16.cpp): everywhere.
const Crc16Implementation* crc16TableImplementation();
// Carry-less multiplication (crc16_clmul.cpp): null where the build or the processor has no
// PCLMULQDQ with SSE4.1.
const Crc16Implementation* crc16CarryLess();
// The same on VPCLMULQDQ over 512-bit registers (crc16_clmul.cpp): null where the build or the
// processor has none (as VAES: x86-64 outside Windows), or no AVX-512F saved by the system.
const Crc16Implementation* crc16CarryLessWide();
// The same folding on the ARMv8 carry-less multiply (crc16_pmull.cpp): null where the build or
// the processor has no PMULL.
const Crc16Implementation* crc16Pmull();

// The one in use (the table one when KQ_CRYPTO_PATH forces the portable code).
const Crc16Implementation* crc16ImplementationInUse();

// The table code alone; the carry-less code ends on it.
uint16_t crc16TableUpdate(uint16_t crc, const uint8_t* data, size_t length);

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

// Inputs shorter than this do not repay the folding: the table code takes them.
inline constexpr size_t CRC16_FOLD_MIN = 128;
