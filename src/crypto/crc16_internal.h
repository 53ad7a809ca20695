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

// The one in use (the table one when KQ_CRYPTO_PATH forces the portable code).
const Crc16Implementation* crc16ImplementationInUse();

// The table code alone; the carry-less code ends on it.
uint16_t crc16TableUpdate(uint16_t crc, const uint8_t* data, size_t length);
