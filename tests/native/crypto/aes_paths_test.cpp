// Both AES implementations (the processor's instructions and the portable bitsliced code) on
// the published vectors and against OpenSSL, each named explicitly, so that one run covers
// both whatever the process chose.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/aes.h"
#include "crypto/aes_blocks.h"
#include "crypto/crypto_test_support.h"

using namespace crypto_test;

namespace {

const Bytes FIPS_KEY = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes FIPS_PLAIN = fromHex("00112233445566778899aabbccddeeff");
const Bytes FIPS_CIPHER = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
const Bytes NIST_KEY = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes NIST_IV = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes NIST_PLAIN = fromHex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const Bytes NIST_CBC = fromHex(
    "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
const Bytes NIST_OFB = fromHex(
    "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
    "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e");

class AesPaths : public ::testing::TestWithParam<AesPath> {
 protected:
  void SetUp() override {
    if (!aesPathAvailable(GetParam())) GTEST_SKIP() << "no AES instructions on this processor";
  }
  AesPath path() const { return GetParam(); }

  // A context keyed on this test's path, with `iv` written into the chain.
  void key(AesContext* c, const uint8_t* key, bool encrypt, const uint8_t* iv = nullptr) const {
    ASSERT_EQ(encrypt ? aesSetEncryptKeyOn(path(), key, c) : aesSetDecryptKeyOn(path(), key, c), 0);
    if (iv != nullptr) std::memcpy(c->chain, iv, 16);
  }
};

std::string pathName(const ::testing::TestParamInfo<AesPath>& info) {
  return info.param == AesPath::Hardware ? "Hardware" : "Portable";
}

Bytes chainOf(const AesContext& c) { return Bytes(c.chain, c.chain + 16); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothImplementations, AesPaths, ::testing::Values(AesPath::Hardware, AesPath::Portable),
                         pathName);

TEST_P(AesPaths, Fips197AndSp800_38aVectors) {
  AesContext enc, dec;
  key(&enc, FIPS_KEY.data(), true);
  key(&dec, FIPS_KEY.data(), false);
  Bytes out(16);
  aesEncryptBlockOn(path(), FIPS_PLAIN.data(), out.data(), &enc);
  EXPECT_EQ(out, FIPS_CIPHER);
  aesDecryptBlockOn(path(), out.data(), out.data(), &dec);
  EXPECT_EQ(out, FIPS_PLAIN);

  AesContext cbc;
  key(&cbc, NIST_KEY.data(), true, NIST_IV.data());
  Bytes c(64);
  aesCbcCryptOn(path(), NIST_PLAIN.data(), c.data(), 64, &cbc, AES_ENCRYPT);
  EXPECT_EQ(c, NIST_CBC);
  AesContext cbcBack;
  key(&cbcBack, NIST_KEY.data(), false, NIST_IV.data());
  aesCbcCryptOn(path(), c.data(), c.data(), 64, &cbcBack, AES_DECRYPT);
  EXPECT_EQ(c, NIST_PLAIN);

  AesContext ofb;
  key(&ofb, NIST_KEY.data(), true, NIST_IV.data());
  Bytes o(64);
  aesOfbCryptOn(path(), NIST_PLAIN.data(), o.data(), 64, &ofb);
  EXPECT_EQ(o, NIST_OFB);
}

// The schedules are the same words on both paths (the FIPS-197 word form), so a context keyed
// on one path serves the other.
TEST_P(AesPaths, SchedulesEqualThePortableOnes) {
  for (int round = 0; round < 50; ++round) {
    const Block k = randomBlock();
    for (bool encrypt : {true, false}) {
      AesContext here, portable;
      key(&here, k.data(), encrypt);
      ASSERT_EQ(encrypt ? aesSetEncryptKeyOn(AesPath::Portable, k.data(), &portable)
                        : aesSetDecryptKeyOn(AesPath::Portable, k.data(), &portable),
                0);
      ASSERT_EQ(std::memcmp(here.roundKeys, portable.roundKeys, sizeof here.roundKeys), 0) << encrypt;
    }
  }
}

TEST_P(AesPaths, BlocksAgreeWithOpenSsl) {
  for (int round = 0; round < 200; ++round) {
    const Block k = randomBlock();
    const Bytes in = randomBytes(16);
    AesContext enc, dec;
    key(&enc, k.data(), true);
    key(&dec, k.data(), false);
    Bytes out(16), back(16);
    aesEncryptBlockOn(path(), in.data(), out.data(), &enc);
    aesDecryptBlockOn(path(), out.data(), back.data(), &dec);
    ASSERT_EQ(out, opensslCipher(EVP_aes_128_ecb(), k.data(), nullptr, in, true));
    ASSERT_EQ(back, in);
  }
}

// Random lengths (across the eight-block batches of the hardware and the four of the
// portable code), cut at random points, in place and into separate buffers.
TEST_P(AesPaths, CbcAgreesWithOpenSslInPiecesAndInPlace) {
  for (int round = 0; round < 300; ++round) {
    const Block k = randomBlock();
    const Block iv = randomBlock();
    const size_t length = randomSize(0, 700);
    const Bytes plain = randomBytes(length);
    Bytes padded = plain;
    padded.resize((length + 15) / 16 * 16, 0);
    const Bytes expected = opensslCipher(EVP_aes_128_cbc(), k.data(), iv.data(), padded, true);
    const bool inPlace = round % 2 == 0;
    SCOPED_TRACE(::testing::Message() << length << " bytes, in place " << inPlace);

    // Whole-block pieces, then the rest (a partial block is always last).
    std::vector<size_t> pieces;
    for (size_t n : randomSplit(length / 16, 11)) pieces.push_back(16 * n);
    if (length % 16 != 0) pieces.push_back(length % 16);

    AesContext enc;
    key(&enc, k.data(), true, iv.data());
    Bytes c = padded;
    std::copy(plain.begin(), plain.end(), c.begin());
    Bytes separate(padded.size());
    size_t at = 0;
    for (size_t n : pieces) {
      aesCbcCryptOn(path(), c.data() + at, (inPlace ? c.data() : separate.data()) + at, static_cast<uint32_t>(n), &enc,
                    AES_ENCRYPT);
      at += n;
    }
    ASSERT_EQ(inPlace ? c : separate, expected);
    if (length > 0) {
      ASSERT_EQ(chainOf(enc), Bytes(expected.end() - 16, expected.end()));
    }

    AesContext dec;
    key(&dec, k.data(), false, iv.data());
    Bytes d = expected;
    Bytes back(length);
    at = 0;
    for (size_t n : pieces) {
      aesCbcCryptOn(path(), d.data() + at, (inPlace ? d.data() : back.data()) + at, static_cast<uint32_t>(n), &dec,
                    AES_DECRYPT);
      at += n;
    }
    ASSERT_EQ(inPlace ? Bytes(d.begin(), d.begin() + static_cast<ptrdiff_t>(length)) : back, plain);
    if (inPlace && length % 16 != 0) {
      // The bytes after the length keep their ciphertext.
      ASSERT_EQ(Bytes(d.begin() + static_cast<ptrdiff_t>(length), d.end()),
                Bytes(expected.begin() + static_cast<ptrdiff_t>(length), expected.end()));
    }
    if (length > 0) {
      ASSERT_EQ(chainOf(dec), Bytes(expected.end() - 16, expected.end()));
    }
  }
}

TEST_P(AesPaths, OfbAgreesWithOpenSslAcrossCallsAndInPlace) {
  for (int round = 0; round < 300; ++round) {
    const Block k = randomBlock();
    const Block iv = randomBlock();
    const Bytes data = randomBytes(randomSize(0, 900));
    const Bytes expected = opensslCipher(EVP_aes_128_ofb(), k.data(), iv.data(), data, true);
    const bool inPlace = round % 2 == 0;
    AesContext c;
    key(&c, k.data(), true, iv.data());
    Bytes buffer = data;
    Bytes out(data.size());
    size_t at = 0;
    for (size_t n : randomSplit(data.size(), 70)) {
      aesOfbCryptOn(path(), buffer.data() + at, (inPlace ? buffer.data() : out.data()) + at, static_cast<uint32_t>(n),
                    &c);
      at += n;
      ASSERT_EQ(c.streamPos, at % 16);
    }
    ASSERT_EQ(inPlace ? buffer : out, expected) << data.size() << " bytes";
  }
}
