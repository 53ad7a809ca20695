// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR); check value 0xBB3D.
// With PCLMULQDQ (crypto/cpu_features.h) long inputs are folded 64 bytes at a time by
// carry-less multiplication; otherwise, and for the short rest, a slicing-by-8 table
// (crypto/crc16_internal.h).
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t crc16(const uint8_t* data, size_t length);

// Continues a CRC-16 from `crc` (the value over what came before; 0 to start) over more data.
uint16_t crc16Update(uint16_t crc, const uint8_t* data, size_t length);
