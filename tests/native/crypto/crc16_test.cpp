#include <gtest/gtest.h>

#include "crypto/crc16.h"
#include "crypto/crc16_internal.h"
#include "crypto/crypto_test_support.h"

using namespace crypto_test;

namespace {

// The bit-at-a-time definition of CRC-16/ARC, to hold the other implementations against.
uint16_t crc16Bitwise(const Bytes& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc = static_cast<uint16_t>(crc ^ b);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

struct CrcCase {
  Bytes data;
  uint16_t crc;
};

}  // namespace

TEST(Crc16, KnownValues) {
  for (const CrcCase& k : {CrcCase{toBytes("123456789"), 0xBB3D}, CrcCase{{}, 0x0000}, CrcCase{{0x00}, 0x0000},
                           CrcCase{{0x01}, 0xC0C1}, CrcCase{{0x10}, 0xCC01}, CrcCase{{0xFF}, 0x4040}}) {
    EXPECT_EQ(crc16(k.data.data(), k.data.size()), k.crc) << ::testing::PrintToString(k.data);
  }
  EXPECT_EQ(crc16(nullptr, 0), 0);
}

TEST(Crc16, AgreesWithTheBitwiseDefinition) {
  for (int i = 0; i < 300; ++i) {
    const Bytes data = randomBytes(randomSize(0, 200));
    ASSERT_EQ(crc16(data.data(), data.size()), crc16Bitwise(data)) << ::testing::PrintToString(data);
  }
}

// Every implementation (the table, and the carry-less multiply, x86's or ARM's, where the
// processor has it), whole and continued across any split, against the bitwise definition for
// every length up to 1100 and from unaligned starts.
TEST(Crc16, EveryLengthAndSplitOnEveryPath) {
  const Bytes data = randomBytes(1100 + 15);
  for (const Crc16Implementation* crc :
       {crc16TableImplementation(), crc16CarryLess(), crc16CarryLessWide(), crc16Pmull()}) {
    if (crc == nullptr) continue;
    SCOPED_TRACE(crc->name);
    for (size_t length = 0; length <= 1100; ++length) {
      const size_t offset = length % 16;
      const Bytes part(data.begin() + static_cast<ptrdiff_t>(offset),
                       data.begin() + static_cast<ptrdiff_t>(offset + length));
      const uint16_t expected = crc16Bitwise(part);
      ASSERT_EQ(crc16(part.data(), length), expected) << length;
      ASSERT_EQ(crc->update(0, part.data(), length), expected) << length;
      const size_t split = randomSize(0, length);
      ASSERT_EQ(crc->update(crc->update(0, part.data(), split), part.data() + split, length - split), expected)
          << length;
    }
  }
}

// The folding implementations against the table one on long random inputs: random lengths up to
// 256 KiB (every tail of the wide loops), random starts and a random register to continue from.
TEST(Crc16, FoldingAgreesWithTheTableOnLongInputs) {
  const Bytes data = randomBytes(256 * 1024 + 64);
  for (const Crc16Implementation* crc : {crc16CarryLess(), crc16CarryLessWide(), crc16Pmull()}) {
    if (crc == nullptr) continue;
    SCOPED_TRACE(crc->name);
    for (int round = 0; round < 200; ++round) {
      const size_t length = randomSize(0, 256 * 1024);
      const size_t offset = randomSize(0, 63);
      const uint16_t start = static_cast<uint16_t>(randomSize(0, 0xFFFF));
      ASSERT_EQ(crc->update(start, data.data() + offset, length), crc16TableUpdate(start, data.data() + offset, length))
          << length << " from " << offset;
    }
  }
}
