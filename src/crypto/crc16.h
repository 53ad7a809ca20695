// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR); check value 0xBB3D.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t crc16(const uint8_t* data, size_t length);
