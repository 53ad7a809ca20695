// CRC-16/ARC: the choice of the implementation, once per process, and the table one: slicing
// by 8, eight table lookups per 8 bytes that do not wait on one another.
#include "crypto/crc16.h"

#include <atomic>
#include <initializer_list>

#include "crypto/cpu_features.h"
#include "crypto/crc16_internal.h"

namespace {

struct Crc16Tables {
  // t[0][b]: the register after one byte b from 0; t[k][b]: the same b followed by k zero bytes.
  uint16_t t[8][256];
};

constexpr Crc16Tables makeTables() {
  Crc16Tables tables{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    tables.t[0][b] = static_cast<uint16_t>(crc);
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t prev = tables.t[k - 1][b];
      tables.t[k][b] = static_cast<uint16_t>((prev >> 8) ^ tables.t[0][prev & 0xFF]);
    }
  }
  return tables;
}

constexpr Crc16Tables CRC16_TABLES = makeTables();
static_assert(CRC16_TABLES.t[0][1] == 0xC0C1 && CRC16_TABLES.t[0][0x10] == 0xCC01);

}  // namespace

uint16_t crc16TableUpdate(uint16_t crc16Value, const uint8_t* data, size_t length) {
  const auto& t = CRC16_TABLES.t;
  uint32_t crc = crc16Value;
  size_t i = 0;
  for (; length - i >= 8; i += 8) {
    const uint8_t* p = data + i;
    crc = t[7][p[0] ^ (crc & 0xFF)] ^ t[6][p[1] ^ (crc >> 8)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
          t[1][p[6]] ^ t[0][p[7]];
  }
  for (; i < length; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF];
  return static_cast<uint16_t>(crc);
}

namespace {

constexpr Crc16Implementation TABLE = {"table", crc16TableUpdate};

const Crc16Implementation* choose() {
  const Crc16Implementation* carryLess = nullptr;
  if (cryptoPaths().clmul) {
    for (const Crc16Implementation* crc : {crc16CarryLessWide(), crc16CarryLess(), crc16Pmull()}) {
      if (carryLess == nullptr) carryLess = crc;
    }
  }
  return carryLess != nullptr ? carryLess : &TABLE;
}

std::atomic<const Crc16Implementation*> inUse{nullptr};

}  // namespace

const Crc16Implementation* crc16TableImplementation() { return &TABLE; }

const Crc16Implementation* crc16ImplementationInUse() { return chosenOnce(&inUse, choose); }

uint16_t crc16Update(uint16_t crc, const uint8_t* data, size_t length) {
  return crc16ImplementationInUse()->update(crc, data, length);
}

uint16_t crc16(const uint8_t* data, size_t length) { return crc16Update(0, data, length); }
