/*
 * Checks the MD5 code against known digests and OpenSSL, and checks the context between calls.
 * Data runs through init, any number of updates and final, and the digest must not depend on how
 * the updates cut it. Some tests read or set the context's fields directly, so they depend on its
 * layout as well as on its results.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/crypto_test_support.h"
#include "crypto/md5.h"

using namespace crypto_test;

namespace {

// Hashes the data in consecutive pieces of the given lengths, which must add up to its size; zero
// lengths are allowed.
Bytes md5Pieces(const Bytes& data, const std::vector<size_t>& pieces) {
  Md5Context c;
  EXPECT_EQ(md5Init(&c), 1);
  size_t at = 0;
  for (size_t n : pieces) {
    EXPECT_EQ(md5Update(&c, data.data() + at, n), 1);
    at += n;
    // A full 64-byte block must be processed at once, not left waiting in the buffer.
    EXPECT_LT(c.bufferUsed, 64u);
  }
  EXPECT_EQ(at, data.size());
  Bytes digest(16);
  EXPECT_EQ(md5Final(digest.data(), &c), 1);
  return digest;
}

Bytes md5(const Bytes& data) { return md5Pieces(data, {data.size()}); }

struct Md5Case {
  const char* message;
  const char* digest;
};

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
  for (const Md5Case& k : {
           Md5Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
           Md5Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
           Md5Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
           Md5Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
           Md5Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
           Md5Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                   "d174ab98d277d9f5a5611c2c9f419d9f"},
           Md5Case{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                   "57edf4a22be3c955ac49da2e2107b67a"},
       }) {
    EXPECT_EQ(md5(toBytes(k.message)), fromHex(k.digest)) << '"' << k.message << '"';
  }
}

// Around the lengths where the completion fits in the last block or needs one more.
TEST(Md5, LengthsAroundTheBlockEnd) {
  // The completion takes at least 9 bytes, one marker and eight of length: 55 + 9 = 64 just fits,
  // while 56 needs a second block. 119 and 120 repeat this one block later.
  for (size_t length : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
    const Bytes data = randomBytes(length);
    EXPECT_EQ(md5(data), opensslMd5(data)) << length << " bytes";
  }
}

TEST(Md5, AnySplitGivesTheSameDigest) {
  const Bytes data = randomBytes(300);
  const Bytes expected = opensslMd5(data);
  std::vector<size_t> single(300, 1);
  EXPECT_EQ(md5Pieces(data, single), expected);
  // 63 + 1 fills the buffer exactly, 64 then passes as a whole block, and 172 is two blocks with
  // 44 bytes left over.
  EXPECT_EQ(md5Pieces(data, {63, 1, 64, 172}), expected);
  EXPECT_EQ(md5Pieces(data, {64, 64, 0, 64, 64, 44}), expected);
  EXPECT_EQ(md5Pieces(data, {10, 54, 0, 0, 128, 108}), expected);
  EXPECT_EQ(md5Pieces(data, {0, 300, 0}), expected);
  for (int i = 0; i < 200; ++i) {
    const Bytes d = randomBytes(randomSize(0, 700));
    ASSERT_EQ(md5Pieces(d, randomSplit(d.size(), 150)), opensslMd5(d)) << d.size() << " bytes";
  }
}

TEST(Md5, LengthZeroChangesNothing) {
  Md5Context c;
  md5Init(&c);
  // 70 bytes leave 6 in the buffer, so the comparison covers a context with pending data.
  const Bytes data = randomBytes(70);
  md5Update(&c, data.data(), data.size());
  Md5Context before = c;
  EXPECT_EQ(md5Update(&c, nullptr, 0), 1);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
  Md5Context c;
  md5Init(&c);
  const Bytes data = randomBytes(3);
  md5Update(&c, data.data(), 3);
  EXPECT_EQ(c.bitCountLow, 24u);
  EXPECT_EQ(c.bitCountHigh, 0u);
  // Two more bytes add 16 bits: 0xFFFFFFF8 + 16 is 2^32 + 8, which leaves 8 in the low word and
  // carries 1 into the high one.
  c.bitCountLow = 0xFFFFFFF8u;  // as after 2^29 - 1 bytes
  md5Update(&c, data.data(), 2);
  EXPECT_EQ(c.bitCountLow, 8u);
  EXPECT_EQ(c.bitCountHigh, 1u);
}

TEST(Md5, TransformOfNoBlocksDoesNothing) {
  Md5Context c;
  md5Init(&c);
  Md5Context before = c;
  md5Transform(&c, nullptr, 0);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
}

// Low bytes of code units and plain bytes mixed in random splits give the digest of the bytes;
// md5Final leaves nothing behind.
TEST(Md5, LowByteUpdatesMixWithByteUpdatesAndFinalClearsTheContext) {
  for (int round = 0; round < 200; ++round) {
    const Bytes low = randomBytes(randomSize(0, 1500));
    const Bytes high = randomBytes(low.size());
    std::vector<uint16_t> chars(low.size());
    // The high byte is random noise that must not reach the digest: 0xAB41 has to count as the
    // single byte 0x41.
    for (size_t i = 0; i < low.size(); ++i) chars[i] = static_cast<uint16_t>(high[i] << 8 | low[i]);
    Md5Context c;
    md5Init(&c);
    size_t at = 0;
    // The starting kind changes with the round and the kind flips after each piece, so both kinds
    // of update meet a buffer partly filled by the other.
    bool asChars = round % 2 == 0;
    for (size_t n : randomSplit(low.size(), 150)) {
      if (asChars) {
        EXPECT_EQ(md5UpdateLowBytes(&c, chars.data() + at, n), 1);
      } else {
        EXPECT_EQ(md5Update(&c, low.data() + at, n), 1);
      }
      asChars = !asChars;
      at += n;
    }
    Bytes digest(16);
    md5Final(digest.data(), &c);
    ASSERT_EQ(digest, opensslMd5(low)) << low.size() << " bytes";
    const Bytes zeros(sizeof c, 0);
    ASSERT_EQ(std::memcmp(&c, zeros.data(), sizeof c), 0);
  }
}
