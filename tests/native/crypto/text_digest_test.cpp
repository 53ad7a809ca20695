#include <gtest/gtest.h>

#include "crypto/crypto_test_support.h"
#include "crypto/text_digest.h"

using namespace crypto_test;

namespace {

void readVector(const void* source, size_t at, size_t n, uint16_t* out) {
  const auto& chars = *static_cast<const std::vector<uint16_t>*>(source);
  ASSERT_LE(n, MD5_TEXT_PIECE);
  ASSERT_LE(at + n, chars.size());
  std::copy(chars.begin() + static_cast<ptrdiff_t>(at), chars.begin() + static_cast<ptrdiff_t>(at + n), out);
}

}  // namespace

// Across the pieces it reads the text in, too.
TEST(Md5OfLowBytes, DigestsTheLowByteOfEveryCharacter) {
  for (size_t n : {0, 1, 55, 56, 64, 255, 256, 257, 511, 512, 513, 2047, 2048, 2049, 3000, 4097}) {
    const Bytes high = randomBytes(n);
    const Bytes low = randomBytes(n);
    std::vector<uint16_t> chars(n);
    for (size_t i = 0; i < n; ++i) chars[i] = static_cast<uint16_t>(high[i] << 8 | low[i]);
    Bytes digest(16);
    md5OfLowBytes(&chars, readVector, n, digest.data());
    EXPECT_EQ(digest, opensslMd5(low)) << n;
  }
}

TEST(ChallengeId, IsTheDigestOfTheTextDigestXoredWithBothBuffers) {
  for (const std::string& text : {std::string(), std::string("challenge"), std::string(1000, 'q')}) {
    const Bytes otid = randomBytes(16);
    const Bytes pw = randomBytes(16);
    Bytes mixed = opensslMd5(toBytes(text));
    for (size_t i = 0; i < 16; ++i) mixed[i] = static_cast<uint8_t>(mixed[i] ^ otid[i] ^ pw[i]);
    Bytes cid(16);
    challengeId(otid.data(), pw.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), cid.data());
    EXPECT_EQ(cid, opensslMd5(mixed));
  }
}
