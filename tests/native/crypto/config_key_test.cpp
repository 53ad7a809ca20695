/*
 * Checks sealing and opening of the config key record against references built on OpenSSL and a
 * bitwise CRC. A record goes from password to digest and flag, then to 32 sealed bytes, which are
 * compared as hexadecimal text and opened again. The expected text uses the library key read from
 * the build tree, so the key inside the library must be that same one.
 */
#include <gtest/gtest.h>

#include "crypto/config_key.h"
#include "crypto/record_reference.h"

using namespace crypto_test;

namespace {

// High nibble first and in upper case, so 0xA7 becomes "A7". The reference key text is written the
// same way, and the two are compared as strings.
std::string hexOf(const uint8_t* b, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 15]);
  }
  return s;
}

}  // namespace

TEST(ConfigKey, RecordHoldsThePasswordDigestAndTheFlag) {
  for (const std::string& password : {std::string(), std::string("a"), std::string("secret"), std::string(200, 'x')}) {
    for (bool active : {false, true}) {
      const ConfigKey record =
          configKeyForPassword(reinterpret_cast<const uint8_t*>(password.data()), password.size(), active);
      EXPECT_EQ(Bytes(record.pwHash, record.pwHash + 16), opensslMd5(toBytes(password)));
      EXPECT_EQ(record.cryptActive, active ? 1u : 0u);
    }
  }
}

TEST(ConfigKey, SealsUnderTheLibraryKeyAsTheLayoutDefines) {
  const Block libraryKey = buildTreeLibraryKey();
  // Values other than 0 and 1 must survive unchanged: the flag is sealed as a full 32-bit number,
  // not reduced to a boolean.
  for (uint32_t active : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    ConfigKey record{};
    const Bytes hash = randomBytes(16);
    std::copy(hash.begin(), hash.end(), record.pwHash);
    record.cryptActive = active;
    record.crc = 0x1234;  // overwritten
    uint8_t sealed[CONFIG_KEY_SEALED_SIZE];
    sealConfigKey(&record, sealed);
    const std::string text = hexOf(sealed, sizeof sealed);
    EXPECT_EQ(text, referenceKeyText(libraryKey.data(), hash, active));
    // The checksum covers all 22 record bytes with its own two left at zero, the hash from byte 2
    // and the flag big-endian from byte 18.
    Bytes plain(22, 0);
    std::copy(hash.begin(), hash.end(), plain.begin() + 2);
    putBe32(plain, 18, active);
    EXPECT_EQ(record.crc, referenceCrc16(plain.data(), 22));

    ConfigKey opened{};
    ASSERT_TRUE(openConfigKey(sealed, &opened));
    EXPECT_EQ(Bytes(opened.pwHash, opened.pwHash + 16), hash);
    EXPECT_EQ(opened.cryptActive, active);
    EXPECT_EQ(opened.crc, record.crc);
  }
}

TEST(ConfigKey, DamagedOrForeignSealsAgreeWithTheDefinition) {
  const Block libraryKey = buildTreeLibraryKey();
  const Bytes hash = randomBytes(16);
  const Bytes sealed = fromHex(referenceKeyText(libraryKey.data(), hash, 1));
  for (size_t bit = 0; bit < 256; ++bit) {
    Bytes damaged = sealed;
    // Bit 13, for example, is byte 1 with mask 0x20. A 16-bit checksum can match by chance, so the
    // verdict is compared with the reference instead of being expected to be a refusal.
    damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
    ConfigKey record{};
    const bool valid = openConfigKey(damaged.data(), &record);
    const auto expected = referenceOpenKeyText(libraryKey.data(), hexOf(damaged.data(), 32));
    EXPECT_EQ(valid, expected.has_value()) << "bit " << bit;
    if (valid) {
      EXPECT_EQ(Bytes(record.pwHash, record.pwHash + 16), expected->pwHash);
    }
  }
  Block other = libraryKey;
  other[0] ^= 1;
  ConfigKey record{};
  EXPECT_FALSE(openConfigKey(fromHex(referenceKeyText(other.data(), hash, 1)).data(), &record));
}
