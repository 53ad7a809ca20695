/*
 * Compares the container and single-block AES entry points with independent computations:
 * reference containers and a reference opener, OpenSSL and a fixed AES vector. A test builds its
 * arguments as arrays of a fake JNI environment, passes them with that environment to the entry
 * point, and reads the returned array back through the same fake. Refusals are told by a null
 * result with no exception pending, and call counts show how far a refused call got. Arrays belong
 * to the fake that made them, so a result can be fed straight into the opposite method. Each test
 * ends by checking that nothing is left on loan.
 */
#include <gtest/gtest.h>

#include "crypto/record_reference.h"
#include "entry_points.h"
#include "fakejni/fake_jni.h"

using namespace crypto_test;

namespace {

Bytes asKey(const Block& b) { return Bytes(b.begin(), b.end()); }

// The AES key that a key array of any length stands for.
Block keyOfArray(const Bytes& key) {
  // Starts as zeros, so the bytes after a short key stay 0: a 5-byte key is followed by 11 zeros.
  // The copy is capped at 16, so a 20-byte key loses its last 4 bytes and an empty key is a block
  // of zeros.
  Block out{};
  std::copy_n(key.begin(), std::min<size_t>(key.size(), 16), out.begin());
  return out;
}

}  // namespace

// Both key forms run on the same data, and a container sealed under the library key is also opened
// with that key passed as an ordinary array. So the two forms must share one layout and differ in
// where the key comes from.
TEST(Encrypt, ContainersMatchTheLayoutAndOpenInBothForms) {
  FakeJni fake;
  const Block libraryKey = buildTreeLibraryKey();
  // The lengths sit on both sides of a block boundary once the six header bytes are added: 10
  // fills one block exactly and 11 needs a second, 26 fills two and 27 needs a third.
  for (size_t n : {0, 1, 10, 11, 26, 27, 100, 1000}) {
    const Bytes data = randomBytes(n);
    const Bytes key = randomBytes(16);
    jbyteArray keyArray = fake.byteArray(key);
    jbyteArray dataArray = fake.byteArray(data);
    jbyteArray sealed = KQ_ENTRY(_1Encrypt___3B_3B)(fake.env(), fake.cls(), keyArray, dataArray);
    ASSERT_NE(sealed, nullptr);
    EXPECT_EQ(fake.bytes(sealed), referenceContainer(key.data(), data)) << n;
    // Header and data rounded up to whole 16-byte blocks: for n = 10 this is 31 / 16 * 16 = 16,
    // for n = 11 it is 32 / 16 * 16 = 32. Empty data still takes one block.
    EXPECT_EQ(fake.bytes(sealed).size(), (n + 6 + 15) / 16 * 16);
    jbyteArray opened = KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), keyArray, sealed);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(fake.bytes(opened), data);

    jbyteArray sealedByLibrary = KQ_ENTRY(_1Encrypt___3B)(fake.env(), fake.cls(), dataArray);
    ASSERT_NE(sealedByLibrary, nullptr);
    EXPECT_EQ(fake.bytes(sealedByLibrary), referenceContainer(libraryKey.data(), data));
    jbyteArray openedByLibrary = KQ_ENTRY(_1Decrypt___3B)(fake.env(), fake.cls(), sealedByLibrary);
    ASSERT_NE(openedByLibrary, nullptr);
    EXPECT_EQ(fake.bytes(openedByLibrary), data);
    // The two-array form under the library key's value opens it as well.
    jbyteArray viaKey =
        KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(asKey(libraryKey)), sealedByLibrary);
    EXPECT_EQ(fake.bytes(viaKey), data);

    EXPECT_EQ(fake.bytes(keyArray), key) << "arguments are not changed";
    EXPECT_EQ(fake.bytes(dataArray), data);
  }
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

TEST(Encrypt, KeyArraysOfAnyLengthStandForTheirFirstSixteenBytesCompletedWithZeros) {
  FakeJni fake;
  const Bytes data = randomBytes(21);
  for (size_t n : {0, 1, 5, 15, 16, 17, 20, 64}) {
    const Bytes key = randomBytes(n);
    jbyteArray sealed = KQ_ENTRY(_1Encrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(key), fake.byteArray(data));
    ASSERT_NE(sealed, nullptr);
    // The expected container is built from the completed key, while both entry points get the
    // array as it is. Sealing and opening must therefore complete or cut a key in the same way.
    const Block aesKey = keyOfArray(key);
    EXPECT_EQ(fake.bytes(sealed), referenceContainer(aesKey.data(), data)) << n;
    jbyteArray opened = KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(key), sealed);
    EXPECT_EQ(fake.bytes(opened), data) << n;
  }
  EXPECT_JNI_CLEAN(fake);
}

// Whatever the container, _Decrypt agrees with opening it by its definition, raises nothing
// and releases everything.
TEST(Decrypt, DamagedTruncatedExtendedAndForeignContainersAgreeWithTheDefinition) {
  FakeJni fake;
  const Bytes key = randomBytes(16);
  // Thirty bytes and the six of the header make 36, so the container has 48 bytes and its last
  // block is partly filling.
  const Bytes data = randomBytes(30);
  const Bytes container = referenceContainer(key.data(), data);
  std::vector<Bytes> inputs;
  // The prefixes run from the empty one to the whole container, so the list also holds an input
  // that must open.
  for (size_t n = 0; n <= container.size(); ++n) inputs.emplace_back(container.begin(), container.begin() + n);
  for (size_t at = 0; at < container.size(); ++at) {
    Bytes damaged = container;
    // Flips a single bit at one position per input. Whether that damage is noticed is left to the
    // reference opener, so the test assumes nothing about which bytes are covered by a check.
    damaged[at] ^= 0x40;
    inputs.push_back(damaged);
  }
  for (size_t extra : {1, 7, 16, 31}) {
    Bytes longer = container;
    const Bytes tail = randomBytes(extra);
    longer.insert(longer.end(), tail.begin(), tail.end());
    inputs.push_back(longer);
  }
  for (int i = 0; i < 100; ++i) inputs.push_back(randomBytes(randomSize(0, 70)));
  for (const Bytes& input : inputs) {
    jbyteArray out = KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(key), fake.byteArray(input));
    const std::optional<Bytes> expected = referenceOpen(key.data(), input);
    // Null and non-null must agree before the contents are compared; the assertion stops the test
    // here, so bytes() is not asked for a null result below.
    ASSERT_EQ(out != nullptr, expected.has_value()) << input.size() << " bytes";
    if (expected) {
      EXPECT_EQ(fake.bytes(out), *expected);
    }
    ASSERT_FALSE(fake.pending());
  }
  // Appended bytes do not change the data.
  Bytes longer = container;
  // The length becomes 68, which is no multiple of 16, so a tail that is not a whole block must be
  // tolerated as well.
  longer.resize(container.size() + 20, 0x55);
  EXPECT_EQ(
      fake.bytes(KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(key), fake.byteArray(longer))),
      data);
  // Another key.
  Bytes other = key;
  // One bit in the last key byte differs, which also shows that the sixteenth byte takes part in
  // the key.
  other[15] ^= 1;
  EXPECT_EQ(KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(other), fake.byteArray(container)),
            nullptr);
  EXPECT_JNI_CLEAN(fake);
}

TEST(Decrypt, AnythingShorterThanTheHeaderGivesNullWithoutFetchingIt) {
  for (size_t n = 0; n < 6; ++n) {
    // A new fake per length, so the call count below covers just these two calls.
    FakeJni fake;
    EXPECT_EQ(KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(Bytes(16)), fake.byteArray(Bytes(n))),
              nullptr);
    EXPECT_EQ(KQ_ENTRY(_1Decrypt___3B)(fake.env(), fake.cls(), fake.byteArray(Bytes(n))), nullptr);
    EXPECT_FALSE(fake.pending());
    // The refusal comes before a result array is requested, so a too short input cannot end in an
    // allocation failure.
    EXPECT_EQ(fake.calls("NewByteArray"), 0);
    EXPECT_JNI_CLEAN(fake);
  }
}

TEST(AesBlock, Fips197BothWaysAndInverseOnRandomBlocks) {
  FakeJni fake;
  jbyteArray key = fake.byteArray(FIPS_KEY);
  EXPECT_EQ(fake.bytes(KQ_ENTRY(_1AesEncrypt)(fake.env(), fake.cls(), key, fake.byteArray(FIPS_PLAIN))), FIPS_CIPHER);
  EXPECT_EQ(fake.bytes(KQ_ENTRY(_1AesDecrypt)(fake.env(), fake.cls(), key, fake.byteArray(FIPS_CIPHER))), FIPS_PLAIN);
  for (int i = 0; i < 50; ++i) {
    // Arrays longer than 16 bytes: only the first 16 of each count.
    const Bytes k = randomBytes(16 + randomSize(0, 8));
    // Key and block lengths vary independently between 16 and 24, so surplus bytes may be in
    // either, both or neither.
    const Bytes b = randomBytes(16 + randomSize(0, 8));
    jbyteArray enc = KQ_ENTRY(_1AesEncrypt)(fake.env(), fake.cls(), fake.byteArray(k), fake.byteArray(b));
    // ECB has no initialisation vector; the zeros merely fill the helper's parameter.
    const uint8_t zeroIv[16] = {};
    EXPECT_EQ(fake.bytes(enc),
              opensslCipher(EVP_aes_128_ecb(), k.data(), zeroIv, Bytes(b.begin(), b.begin() + 16), true));
    // The encrypted array goes back in directly. What returns is the first 16 bytes of the block,
    // as the surplus was dropped when encrypting.
    jbyteArray dec = KQ_ENTRY(_1AesDecrypt)(fake.env(), fake.cls(), fake.byteArray(k), enc);
    EXPECT_EQ(fake.bytes(dec), Bytes(b.begin(), b.begin() + 16));
  }
  EXPECT_JNI_CLEAN(fake);
}

TEST(AesBlock, ShortKeyOrBlockGivesNullWithoutReadingOrRaising) {
  for (int decrypt = 0; decrypt < 2; ++decrypt) {
    // Key length, then block length; at least one of them is below 16 in each pair. The first
    // element names std::pair because the element type is deduced from it, and the bare braces are
    // then converted.
    for (auto [keyLength, blockLength] : {std::pair{15, 16}, {16, 15}, {0, 0}, {0, 16}, {16, 0}, {1, 1}}) {
      FakeJni fake;
      jbyteArray key = fake.byteArray(Bytes(static_cast<size_t>(keyLength), 1));
      jbyteArray block = fake.byteArray(Bytes(static_cast<size_t>(blockLength), 2));
      jbyteArray out = decrypt ? KQ_ENTRY(_1AesDecrypt)(fake.env(), fake.cls(), key, block)
                               : KQ_ENTRY(_1AesEncrypt)(fake.env(), fake.cls(), key, block);
      EXPECT_EQ(out, nullptr) << keyLength << "/" << blockLength;
      EXPECT_FALSE(fake.pending());
      // The lengths are checked before a copy is made, so the acceptable array of a mixed pair
      // such as 16/15 is not read either.
      EXPECT_EQ(fake.calls("GetByteArrayRegion"), 0);
      EXPECT_JNI_CLEAN(fake);
    }
  }
}

TEST(CryptoMethods, NullArgumentsGiveNullAndRaiseNothing) {
  FakeJni fake;
  // Sixteen bytes pass the length rules for a key, a block and a container header, so a null
  // result is not owed to a short partner.
  jbyteArray some = fake.byteArray(Bytes(16));
  EXPECT_EQ(KQ_ENTRY(_1Encrypt___3B_3B)(fake.env(), fake.cls(), nullptr, some), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1Encrypt___3B_3B)(fake.env(), fake.cls(), some, nullptr), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1Encrypt___3B)(fake.env(), fake.cls(), nullptr), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), nullptr, some), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), some, nullptr), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1Decrypt___3B)(fake.env(), fake.cls(), nullptr), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1AesEncrypt)(fake.env(), fake.cls(), nullptr, some), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1AesEncrypt)(fake.env(), fake.cls(), some, nullptr), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1AesDecrypt)(fake.env(), fake.cls(), nullptr, some), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1AesDecrypt)(fake.env(), fake.cls(), some, nullptr), nullptr);
  EXPECT_FALSE(fake.pending());
  // Neither way of reading an array was used, so the argument that is present is not touched when
  // the other one is null.
  EXPECT_EQ(fake.calls("GetByteArrayRegion") + fake.calls("GetPrimitiveArrayCritical"), 0);
  EXPECT_JNI_CLEAN(fake);
}
