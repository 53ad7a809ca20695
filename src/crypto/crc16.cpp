// CRC-16/ARC, four bits at a time: x = register XOR byte, then
// register = LOW[x & 15] XOR HIGH[(x >> 4) & 15] XOR (x >> 8).
#include "crypto/crc16.h"

namespace {

// Entry k of the reflected byte-wise table (polynomial 0xA001) for the byte `value`.
constexpr uint16_t tableEntry(uint32_t value) {
  uint32_t crc = value;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  return static_cast<uint16_t>(crc);
}

struct Crc16Tables {
  uint16_t low[16];   // the entries for the bytes 0x00 ... 0x0F
  uint16_t high[16];  // the entries for the bytes 0x00, 0x10, ... 0xF0
};

constexpr Crc16Tables makeTables() {
  Crc16Tables t{};
  for (uint32_t k = 0; k < 16; ++k) {
    t.low[k] = tableEntry(k);
    t.high[k] = tableEntry(16 * k);
  }
  return t;
}

constexpr Crc16Tables CRC16_TABLES = makeTables();
static_assert(CRC16_TABLES.low[1] == 0xC0C1 && CRC16_TABLES.high[1] == 0xCC01);

}  // namespace

uint16_t crc16(const uint8_t* data, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t x = crc ^ data[i];
    crc = CRC16_TABLES.low[x & 0x0F] ^ CRC16_TABLES.high[(x >> 4) & 0x0F] ^ (x >> 8);
  }
  return static_cast<uint16_t>(crc);
}
