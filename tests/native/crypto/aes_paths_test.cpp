// Every AES implementation this build and processor have (the portable bitsliced code, the
// processor's instructions) on the published vectors and against OpenSSL, each named
// explicitly, so that one run covers all of them whatever the process chose.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "crypto/aes.h"
#include "crypto/aes_implementation.h"
#include "crypto/crc16_internal.h"
#include "crypto/crypto_test_support.h"

using namespace crypto_test;

namespace {

// Runs each TEST_P below once per implementation; the parameter is the implementation itself, and
// tests pass path() to the calls ending in On, so the process's own choice plays no part.
class AesPaths : public ::testing::TestWithParam<const AesImplementation*> {
 protected:
  const AesImplementation* path() const { return GetParam(); }

  // A context keyed on this test's path, with `iv` written into the chain.
  void key(AesContext* c, const uint8_t* key, bool encrypt, const uint8_t* iv = nullptr) const {
    // ASSERT_EQ can be used here because the helper returns void; a failure ends only this helper,
    // not the test that called it.
    ASSERT_EQ(encrypt ? aesSetEncryptKeyOn(path(), key, c) : aesSetDecryptKeyOn(path(), key, c), 0);
    // The IV has to go in after the key setup, which sets the chain to zero.
    if (iv != nullptr) std::memcpy(c->chain, iv, 16);
  }
};

std::vector<const AesImplementation*> available() {
  const AesImplementation* all[AES_IMPLEMENTATIONS_MAX];
  // The call returns how many entries it filled, and only those are copied; the vector doesn't
  // depend on the local array after the return.
  return std::vector<const AesImplementation*>(all, all + aesImplementationsAvailable(all));
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so any other
// character becomes an underscore: "a-b" would give "a_b". Two implementations must not end up
// with the same name, since test names have to be unique.
std::string pathName(const ::testing::TestParamInfo<const AesImplementation*>& info) {
  std::string name = info.param->name;
  for (char& c : name) {
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

Bytes chainOf(const AesContext& c) { return Bytes(c.chain, c.chain + 16); }

}  // namespace

// The list is built at run time, so the set of tests depends on the processor, and a failing test
// carries the name of its implementation.
INSTANTIATE_TEST_SUITE_P(Implementations, AesPaths, ::testing::ValuesIn(available()), pathName);

TEST_P(AesPaths, Fips197AndSp800_38aVectors) {
  AesContext enc, dec;
  key(&enc, FIPS_KEY.data(), true);
  key(&dec, FIPS_KEY.data(), false);
  Bytes out(16);
  aesEncryptBlockOn(path(), FIPS_PLAIN.data(), out.data(), &enc);
  EXPECT_EQ(out, FIPS_CIPHER);
  // Input and output are the same buffer, so this also checks decryption of a block in place.
  aesDecryptBlockOn(path(), out.data(), out.data(), &dec);
  EXPECT_EQ(out, FIPS_PLAIN);

  AesContext cbc;
  key(&cbc, NIST_KEY.data(), true, NIST_IV.data());
  Bytes c(64);
  aesCbcCryptOn(path(), NIST_PLAIN.data(), c.data(), 64, &cbc, AES_ENCRYPT);
  EXPECT_EQ(c, NIST_CBC);
  // Decryption needs its own context: it uses the other schedule, and the chain of the first has
  // moved on from the IV.
  AesContext cbcBack;
  key(&cbcBack, NIST_KEY.data(), false, NIST_IV.data());
  aesCbcCryptOn(path(), c.data(), c.data(), 64, &cbcBack, AES_DECRYPT);
  EXPECT_EQ(c, NIST_PLAIN);

  AesContext ofb;
  // OFB takes the encryption schedule, since it only ever encrypts the feedback block.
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
      ASSERT_EQ(encrypt ? aesSetEncryptKeyOn(aesPortable(), k.data(), &portable)
                        : aesSetDecryptKeyOn(aesPortable(), k.data(), &portable),
                0);
      // Compares the whole array of round keys, for both directions, so a difference in any round
      // shows, not just one that changes a result.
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
    // ECB on 16 bytes is the bare block cipher with no chaining, which is why no IV is passed.
    ASSERT_EQ(out, opensslCipher(EVP_aes_128_ecb(), k.data(), nullptr, in, true));
    ASSERT_EQ(back, in);
  }
}

// Random lengths (across the batches of every implementation: eight blocks for AES-NI, four
// for the portable code), cut at random points, in place and into separate buffers.
TEST_P(AesPaths, CbcAgreesWithOpenSslInPiecesAndInPlace) {
  for (int round = 0; round < 300; ++round) {
    const Block k = randomBlock();
    const Block iv = randomBlock();
    const size_t length = randomSize(0, 700);
    const Bytes plain = randomBytes(length);
    Bytes padded = plain;
    // Rounds up to whole blocks and fills with zeros, as the library treats a partial last block:
    // 20 bytes become 32, while 0 stay 0. OpenSSL is given this padded text so that the two
    // ciphertexts can be compared.
    padded.resize((length + 15) / 16 * 16, 0);
    const Bytes expected = opensslCipher(EVP_aes_128_cbc(), k.data(), iv.data(), padded, true);
    const bool inPlace = round % 2 == 0;
    SCOPED_TRACE(::testing::Message() << length << " bytes, in place " << inPlace);

    // Whole-block pieces, then the rest (a partial block is always last).
    std::vector<size_t> pieces;
    // The split is over block counts, so each piece is a multiple of 16. With 20 bytes, one whole
    // block is split and a piece of 4 follows.
    for (size_t n : randomSplit(length / 16, 11)) pieces.push_back(16 * n);
    if (length % 16 != 0) pieces.push_back(length % 16);

    AesContext enc;
    key(&enc, k.data(), true, iv.data());
    Bytes c = padded;
    std::copy(plain.begin(), plain.end(), c.begin());
    // Both output buffers have the padded size, because encrypting a partial block writes all 16
    // bytes of it.
    Bytes separate(padded.size());
    size_t at = 0;
    for (size_t n : pieces) {
      aesCbcCryptOn(path(), c.data() + at, (inPlace ? c.data() : separate.data()) + at, static_cast<uint32_t>(n), &enc,
                    AES_ENCRYPT);
      at += n;
    }
    ASSERT_EQ(inPlace ? c : separate, expected);
    if (length > 0) {
      // CBC leaves the last ciphertext block in the chain, ready for the next call. With no data
      // there is no such block, hence the length check.
      ASSERT_EQ(chainOf(enc), Bytes(expected.end() - 16, expected.end()));
    }

    AesContext dec;
    key(&dec, k.data(), false, iv.data());
    Bytes d = expected;
    // Sized to the exact length, without padding: decryption must write no byte beyond it.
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
      // The chain must hold ciphertext after decryption too. It is compared with expected because
      // in place the last block of d has been overwritten with plaintext.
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
    // Unlike the CBC pieces, these may end anywhere within a block, so the context has to carry
    // the unused keystream into the next call.
    for (size_t n : randomSplit(data.size(), 70)) {
      aesOfbCryptOn(path(), buffer.data() + at, (inPlace ? buffer.data() : out.data()) + at, static_cast<uint32_t>(n),
                    &c);
      at += n;
      // Pieces of 5 and 20 bytes, for example, end at 25, which is position 9 of the second
      // keystream block.
      ASSERT_EQ(c.streamPos, at % 16);
    }
    ASSERT_EQ(inPlace ? buffer : out, expected) << data.size() << " bytes";
  }
}

// The checked decryption, the implementation's own or the piece-by-piece one: the same blocks and chain as OpenSSL's CBC
// decryption, and the CRC-16 of them continued from a random register, for lengths around the
// batches.
TEST_P(AesPaths, CheckedCbcDecryptionAgreesWithOpenSslAndTheTableCrc) {
  for (int round = 0; round < 60; ++round) {
    const size_t blocks = round < 8 ? static_cast<size_t>(round) * 31 : randomSize(0, 400);
    const Block k = randomBlock();
    const Block iv = randomBlock();
    const Bytes cipher = randomBytes(16 * blocks);
    const uint16_t start = static_cast<uint16_t>(randomSize(0, 0xFFFF));
    AesContext c;
    key(&c, k.data(), false, iv.data());
    Bytes out(cipher.size() + 1, 0xEE);
    const uint16_t crc =
        path()->cbcDecryptChecked(c.roundKeys, c.chain, cipher.data(), out.data(), blocks, start);
    EXPECT_EQ(out.back(), 0xEE) << "written past the blocks";
    out.pop_back();
    const Bytes plain = opensslCipher(EVP_aes_128_cbc(), k.data(), iv.data(), cipher, false);
    ASSERT_EQ(out, plain) << blocks;
    EXPECT_EQ(crc, crc16TableUpdate(start, plain.data(), plain.size())) << blocks;
    EXPECT_EQ(chainOf(c), blocks == 0 ? Bytes(iv.begin(), iv.end()) : Bytes(cipher.end() - 16, cipher.end()));
  }
}
