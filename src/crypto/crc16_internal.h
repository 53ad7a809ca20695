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

inline constexpr size_t CRC16_CLMUL_MIN = 128;
