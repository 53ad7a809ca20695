// The primitives against OpenSSL's libcrypto on random keys, lengths and split points.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/aes.h"
#include "crypto/crypto_test_support.h"
#include "crypto/md5.h"

using namespace crypto_test;

namespace {

constexpr int ROUNDS = 200;

// Gives a context ready for one direction, since encryption and decryption set up their keys
// differently. Key setup returns 0 on success, and the IV goes into the chain field afterwards,
// where the chained modes pick it up.
AesContext keyed(const Block& key, bool encrypt, const Block& iv) {
  AesContext c;
  EXPECT_EQ(encrypt ? aesSetEncryptKey(key.data(), &c) : aesSetDecryptKey(key.data(), &c), 0);
  std::memcpy(c.chain, iv.data(), 16);
  return c;
}

}  // namespace

TEST(OpenSslDifferential, AesBlocks) {
  for (int round = 0; round < ROUNDS; ++round) {
    const Block key = randomBlock();
    const Bytes in = randomBytes(16);
    const Bytes expected = opensslCipher(EVP_aes_128_ecb(), key.data(), nullptr, in, true);
    // The chain is zero only as a filler: single blocks are compared with ECB, which has no IV.
    AesContext enc = keyed(key, true, Block{});
    AesContext dec = keyed(key, false, Block{});
    Bytes out(16), back(16);
    aesEncryptBlock(in.data(), out.data(), &enc);
    aesDecryptBlock(out.data(), back.data(), &dec);
    ASSERT_EQ(out, expected) << "key " << ::testing::PrintToString(key);
    ASSERT_EQ(back, in);
  }
}

// CBC of L bytes is CBC of the bytes zero-padded to whole blocks; decryption gives the L bytes
// back, whether fed in one call or in pieces (whole blocks, then the tail).
TEST(OpenSslDifferential, CbcZeroPadded) {
  for (int round = 0; round < ROUNDS; ++round) {
    const Block key = randomBlock();
    const Block iv = randomBlock();
    const size_t length = randomSize(0, 300);
    const Bytes plain = randomBytes(length);
    Bytes padded = plain;
    // 37 bytes become (37 + 15) / 16 * 16 = 48, and an empty input stays empty.
    padded.resize((length + 15) / 16 * 16, 0);
    const Bytes expected = opensslCipher(EVP_aes_128_cbc(), key.data(), iv.data(), padded, true);

    AesContext enc = keyed(key, true, iv);
    const size_t whole = length / 16 * 16;
    // The split falls on a block boundary because a call with a partial block pads it with zeros,
    // which in the middle of the data would change the result. For 37 bytes it is 0, 16 or 32, and
    // the second call takes the rest.
    const size_t split = randomSize(0, whole / 16) * 16;
    Bytes out(padded.size());
    aesCbcCrypt(plain.data(), out.data(), static_cast<uint32_t>(split), &enc, AES_ENCRYPT);
    aesCbcCrypt(plain.data() + split, out.data() + split, static_cast<uint32_t>(length - split), &enc, AES_ENCRYPT);
    ASSERT_EQ(out, expected) << length << " bytes, split at " << split;

    AesContext dec = keyed(key, false, iv);
    // Sized to the unpadded length: the last call takes a whole cipher block but may write only
    // the tail's bytes.
    Bytes back(length);
    aesCbcCrypt(out.data(), back.data(), static_cast<uint32_t>(split), &dec, AES_DECRYPT);
    aesCbcCrypt(out.data() + split, back.data() + split, static_cast<uint32_t>(length - split), &dec, AES_DECRYPT);
    ASSERT_EQ(back, plain);
    // After decryption the chain must hold the last whole cipher block, even when the tail was
    // partial. Empty data has no such block to compare.
    if (!out.empty()) {
      ASSERT_EQ(Bytes(dec.chain, dec.chain + 16), Bytes(out.end() - 16, out.end()));
    }
  }
}

TEST(OpenSslDifferential, OfbAcrossCallsOfRandomLengths) {
  for (int round = 0; round < ROUNDS; ++round) {
    const Block key = randomBlock();
    const Block iv = randomBlock();
    const Bytes data = randomBytes(randomSize(0, 400));
    const Bytes expected = opensslCipher(EVP_aes_128_ofb(), key.data(), iv.data(), data, true);
    // OFB encrypts the chain to make its key stream, so it needs the encryption key in both
    // directions.
    AesContext c = keyed(key, true, iv);
    Bytes out(data.size());
    size_t at = 0;
    // Pieces of 0 to 40 bytes often end inside a block, so the context must carry its position in
    // the key stream from call to call.
    for (size_t n : randomSplit(data.size(), 40)) {
      aesOfbCrypt(data.data() + at, out.data() + at, static_cast<uint32_t>(n), &c);
      at += n;
    }
    ASSERT_EQ(out, expected) << data.size() << " bytes";
  }
}

TEST(OpenSslDifferential, Md5RandomSplits) {
  for (int round = 0; round < ROUNDS; ++round) {
    const Bytes data = randomBytes(randomSize(0, 1000));
    Md5Context c;
    md5Init(&c);
    size_t at = 0;
    // Pieces of up to 130 bytes range from nothing to more than two whole blocks, so updates start
    // at varying buffer fill levels.
    for (size_t n : randomSplit(data.size(), 130)) {
      md5Update(&c, data.data() + at, n);
      at += n;
    }
    Bytes digest(16);
    md5Final(digest.data(), &c);
    ASSERT_EQ(digest, opensslMd5(data)) << data.size() << " bytes";
  }
}
