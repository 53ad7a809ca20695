/*
 * Checks the AES calls that use the process's own implementation: key setup, single blocks, CBC
 * with a partial last block, and OFB as a stream that can be resumed. Expected results come from
 * standard vectors, from single-block calls combined by hand, or from one long call compared with
 * the same data in pieces. Key setup clears the chain and stream position in AesContext, keyed()
 * then writes any IV, and CBC and OFB calls advance that state. A replay from the start therefore
 * needs a freshly keyed context.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/crypto_test_support.h"

using namespace crypto_test;

namespace {

Bytes chainOf(const AesContext& c) { return Bytes(c.chain, c.chain + 16); }
// The last ciphertext block, which is what CBC must leave in the chain. The argument needs at
// least 16 bytes.
Bytes tail16(const Bytes& b) { return Bytes(b.end() - 16, b.end()); }

// An empty iv leaves the chain at the zeros written by the key setup; a given one is copied in
// afterwards, or the setup would erase it. EXPECT_EQ is used because ASSERT_EQ doesn't compile in
// a function that returns a value.
AesContext keyed(const Bytes& key, bool encrypt, const Bytes& iv = {}) {
  AesContext c;
  EXPECT_EQ(encrypt ? aesSetEncryptKey(key.data(), &c) : aesSetDecryptKey(key.data(), &c), 0);
  if (!iv.empty()) std::memcpy(c.chain, iv.data(), 16);
  return c;
}

// Takes the output size apart from the length so that a test can ask for spare room. Bytes the
// call leaves alone stay 0xEE, which shows exactly how far it wrote. The context is passed by
// reference so that the caller can inspect the chain.
Bytes cbc(AesContext& c, const Bytes& in, uint32_t length, AesDirection direction, size_t outSize) {
  Bytes out(outSize, 0xEE);
  aesCbcCrypt(in.data(), out.data(), length, &c, direction);
  return out;
}

}  // namespace

TEST(AesBlock, Fips197AppendixC1BothWaysAndInPlace) {
  AesContext enc = keyed(FIPS_KEY, true);
  AesContext dec = keyed(FIPS_KEY, false);
  Bytes out(16);
  aesEncryptBlock(FIPS_PLAIN.data(), out.data(), &enc);
  EXPECT_EQ(out, FIPS_CIPHER);
  aesDecryptBlock(FIPS_CIPHER.data(), out.data(), &dec);
  EXPECT_EQ(out, FIPS_PLAIN);

  Bytes buffer = FIPS_PLAIN;
  aesEncryptBlock(buffer.data(), buffer.data(), &enc);
  EXPECT_EQ(buffer, FIPS_CIPHER);
  aesDecryptBlock(buffer.data(), buffer.data(), &dec);
  EXPECT_EQ(buffer, FIPS_PLAIN);
}

TEST(AesBlock, ScheduleFollowsTheStandardWordOrder) {
  // FIPS-197 A.1: the first and last words of the expanded key 2b7e1516...
  AesContext c = keyed(NIST_KEY, true);
  // A schedule has 44 words, four for each of 11 round keys: word 4 is the first one derived from
  // the key, and word 43 the last.
  EXPECT_EQ(c.roundKeys[0], 0x2b7e1516u);
  EXPECT_EQ(c.roundKeys[4], 0xa0fafe17u);
  EXPECT_EQ(c.roundKeys[43], 0xb6630ca6u);
  // The decryption schedule starts with the last encryption round key and ends with the first.
  AesContext d = keyed(NIST_KEY, false);
  EXPECT_EQ(d.roundKeys[0], c.roundKeys[40]);
  // The round keys are reversed, but not the four words within one, so the last word here is
  // encryption word 3 and not word 0.
  EXPECT_EQ(d.roundKeys[43], c.roundKeys[3]);
}

TEST(AesKeySchedule, NullKeyOrContextIsRefusedAndWritesNothing) {
  using Schedule = int32_t (*)(const uint8_t*, AesContext*);
  for (Schedule schedule : {Schedule{aesSetEncryptKey}, Schedule{aesSetDecryptKey}}) {
    AesContext c;
    // A nonzero fill makes any write by the refused call visible in the comparison below.
    std::memset(static_cast<void*>(&c), 0x5A, sizeof c);
    AesContext before = c;
    EXPECT_EQ(schedule(nullptr, &c), -1);
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
    EXPECT_EQ(schedule(FIPS_KEY.data(), nullptr), -1);
    EXPECT_EQ(schedule(nullptr, nullptr), -1);
  }
}

TEST(AesKeySchedule, StartsTheChainAndStreamAtZero) {
  for (bool encrypt : {true, false}) {
    AesContext c;
    std::memset(static_cast<void*>(&c), 0x5A, sizeof c);
    // A position inside a block, as seven bytes of OFB would leave it, so that the reset of a
    // context already used is what gets tested.
    c.streamPos = 7;
    ASSERT_EQ(encrypt ? aesSetEncryptKey(FIPS_KEY.data(), &c) : aesSetDecryptKey(FIPS_KEY.data(), &c), 0);
    EXPECT_EQ(chainOf(c), Bytes(16, 0));
    EXPECT_EQ(c.streamPos, 0);
  }
}

TEST(AesCbc, Sp800_38aExampleEncryptDecryptSeparateAndInPlace) {
  AesContext enc = keyed(NIST_KEY, true, NIST_IV);
  Bytes out = cbc(enc, NIST_PLAIN, 64, AES_ENCRYPT, 64);
  EXPECT_EQ(out, NIST_CBC);
  EXPECT_EQ(chainOf(enc), tail16(NIST_CBC));

  AesContext dec = keyed(NIST_KEY, false, NIST_IV);
  EXPECT_EQ(cbc(dec, NIST_CBC, 64, AES_DECRYPT, 64), NIST_PLAIN);
  EXPECT_EQ(chainOf(dec), tail16(NIST_CBC));

  AesContext inPlace = keyed(NIST_KEY, false, NIST_IV);
  // In place, each plaintext block overwrites ciphertext that the next block still needs for its
  // XOR, and that the chain needs at the end, so the code must keep a copy of it.
  Bytes buffer = NIST_CBC;
  aesCbcCrypt(buffer.data(), buffer.data(), 64, &inPlace, AES_DECRYPT);
  EXPECT_EQ(buffer, NIST_PLAIN);
  EXPECT_EQ(chainOf(inPlace), tail16(NIST_CBC));
}

TEST(AesCbc, OnlyDirectionOneEncrypts) {
  // None of these is AES_ENCRYPT; each must decrypt, negative and very large values included. The
  // context accordingly holds the decryption schedule.
  for (int32_t direction : {0, 2, -1, 0x7FFFFFFF}) {
    AesContext dec = keyed(NIST_KEY, false, NIST_IV);
    EXPECT_EQ(cbc(dec, NIST_CBC, 64, static_cast<AesDirection>(direction), 64), NIST_PLAIN) << "direction " << direction;
  }
}

TEST(AesCbc, LengthZeroWritesNothingAndKeepsTheChain) {
  for (AesDirection direction : {AES_ENCRYPT, AES_DECRYPT}) {
    AesContext c = keyed(NIST_KEY, direction == AES_ENCRYPT, NIST_IV);
    Bytes buffer(32, 0xEE);
    aesCbcCrypt(NIST_PLAIN.data(), buffer.data(), 0, &c, direction);
    EXPECT_EQ(buffer, Bytes(32, 0xEE));
    // With no block processed, the IV must still be there for the next call.
    EXPECT_EQ(chainOf(c), NIST_IV);
  }
}

// The final partial block, on 20 bytes under a chaining value V that is not zero.
TEST(AesCbc, WorkedTwentyByteExample) {
  const Bytes p = randomBytes(20);
  const Bytes v = randomBytes(16);
  AesContext raw = keyed(NIST_KEY, true);

  Bytes c1(16), x(16), c2(16);
  // The first block is full: plaintext XOR V, then encrypted.
  for (int i = 0; i < 16; ++i) x[i] = static_cast<uint8_t>(p[i] ^ v[i]);
  aesEncryptBlock(x.data(), c1.data(), &raw);
  // Four plaintext bytes are left, 16 to 19. The other 12 count as zero, and zero XOR c1 is c1
  // itself, so c1[i] stands alone from i = 4.
  for (int i = 0; i < 16; ++i) x[i] = static_cast<uint8_t>(i < 4 ? p[16 + i] ^ c1[i] : c1[i]);
  aesEncryptBlock(x.data(), c2.data(), &raw);
  // Filled in place: GCC 12 at -O3 takes an insert after c1's end for an overflow of c1.
  Bytes expected(32);
  std::copy(c1.begin(), c1.end(), expected.begin());
  std::copy(c2.begin(), c2.end(), expected.begin() + 16);

  AesContext enc = keyed(NIST_KEY, true, v);
  Bytes out = cbc(enc, p, 20, AES_ENCRYPT, 40);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), expected);
  EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(8, 0xEE)) << "exactly 32 bytes written";
  EXPECT_EQ(chainOf(enc), c2);

  AesContext dec = keyed(NIST_KEY, false, v);
  // Only 20 bytes are asked for, but all 32 bytes of ciphertext must be supplied, as the second
  // block can be decrypted only as a whole.
  Bytes plain = cbc(dec, expected, 20, AES_DECRYPT, 32);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 20), p);
  EXPECT_EQ(Bytes(plain.begin() + 20, plain.end()), Bytes(12, 0xEE)) << "nothing written from byte 20 on";
  EXPECT_EQ(chainOf(dec), c2);

  AesContext inPlace = keyed(NIST_KEY, false, v);
  Bytes buffer = expected;
  aesCbcCrypt(buffer.data(), buffer.data(), 20, &inPlace, AES_DECRYPT);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), p);
  // Bytes 20 to 31 of the buffer are bytes 4 to 15 of c2, still encrypted because decryption
  // stopped at the length.
  EXPECT_EQ(Bytes(buffer.begin() + 20, buffer.end()), Bytes(c2.begin() + 4, c2.end()));
  EXPECT_EQ(chainOf(inPlace), c2);

  // Asking for both blocks in full shows the padding itself: 12 zero bytes after the 20 of text.
  AesContext whole = keyed(NIST_KEY, false, v);
  Bytes padded = p;
  padded.resize(32, 0);
  EXPECT_EQ(cbc(whole, expected, 32, AES_DECRYPT, 32), padded);
}

TEST(AesCbc, EncryptionWritesWholeBlocksDecryptionExactlyTheLength) {
  struct Case {
    uint32_t length, written;
  };
  // Lengths on both sides of a block boundary; written is the length rounded up to a multiple of
  // 16, so 16 stays 16 and 17 becomes 32.
  for (Case k : {Case{1, 16}, Case{15, 16}, Case{16, 16}, Case{17, 32}, Case{20, 32}, Case{47, 48}}) {
    SCOPED_TRACE(k.length);
    const Bytes p = randomBytes(k.length);
    AesContext enc = keyed(NIST_KEY, true);
    // The 16 spare bytes would reveal an extra block being written.
    Bytes c = cbc(enc, p, k.length, AES_ENCRYPT, k.written + 16);
    EXPECT_EQ(Bytes(c.begin() + k.written, c.end()), Bytes(16, 0xEE));
    // Drops the spare bytes, so that tail16 finds the last ciphertext block and the decryptions
    // below get ciphertext alone.
    c.resize(k.written);
    EXPECT_EQ(chainOf(enc), tail16(c));

    AesContext dec = keyed(NIST_KEY, false);
    Bytes d = cbc(dec, c, k.length, AES_DECRYPT, k.written + 16);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + k.length), p);
    // For length 17 this covers 32 + 16 - 17 = 31 bytes: the rest of the last block and the spare
    // room.
    EXPECT_EQ(Bytes(d.begin() + k.length, d.end()), Bytes(k.written + 16 - k.length, 0xEE));
    EXPECT_EQ(chainOf(dec), tail16(c));

    AesContext inPlace = keyed(NIST_KEY, false);
    Bytes buffer = c;
    aesCbcCrypt(buffer.data(), buffer.data(), k.length, &inPlace, AES_DECRYPT);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + k.length), p);
    EXPECT_EQ(Bytes(buffer.begin() + k.length, buffer.end()), Bytes(c.begin() + k.length, c.end()));
    EXPECT_EQ(chainOf(inPlace), tail16(c));

    AesContext padded = keyed(NIST_KEY, false);
    Bytes expected = p;
    expected.resize(k.written, 0);
    EXPECT_EQ(cbc(padded, c, k.written, AES_DECRYPT, k.written), expected);
  }
}

// One call over n blocks, and the same blocks fed one by one or in random whole-block pieces,
// for every n from 1 to 35: the same bytes and the same chain.
TEST(AesCbc, BlockByBlockAndRandomSplitsEqualOneCall) {
  for (uint32_t blocks = 1; blocks <= 35; ++blocks) {
    SCOPED_TRACE(blocks);
    const Bytes p = randomBytes(16 * blocks);
    const Bytes iv = randomBytes(16);
    AesContext one = keyed(NIST_KEY, true, iv);
    const Bytes c = cbc(one, p, 16 * blocks, AES_ENCRYPT, 16 * blocks);
    EXPECT_EQ(chainOf(one), tail16(c));

    for (bool byBlocks : {true, false}) {
      AesContext enc = keyed(NIST_KEY, true, iv);
      AesContext dec = keyed(NIST_KEY, false, iv);
      Bytes pieceEnc(16 * blocks), pieceDec(16 * blocks);
      uint32_t done = 0;
      while (done < blocks) {
        // A random piece may be zero blocks long. Then done stays as it was, the chain must not
        // change, and the loop tries again.
        const uint32_t n = byBlocks ? 1 : static_cast<uint32_t>(randomSize(0, blocks - done));
        aesCbcCrypt(p.data() + 16 * done, pieceEnc.data() + 16 * done, 16 * n, &enc, AES_ENCRYPT);
        // Decrypts the ciphertext of the single call, not pieceEnc, so an error in the piecewise
        // encryption can't spill over into this check.
        aesCbcCrypt(c.data() + 16 * done, pieceDec.data() + 16 * done, 16 * n, &dec, AES_DECRYPT);
        done += n;
        // After three blocks, for example, the chain must equal ciphertext bytes 32 to 47; before
        // the first block it is still the IV.
        const Bytes expected = done == 0 ? iv : Bytes(c.begin() + 16 * (done - 1), c.begin() + 16 * done);
        EXPECT_EQ(chainOf(enc), expected) << "chain after " << done << " blocks";
        EXPECT_EQ(chainOf(dec), chainOf(enc));
      }
      EXPECT_EQ(pieceEnc, c);
      EXPECT_EQ(pieceDec, p);
    }
  }
}

TEST(AesOfb, Sp800_38aExample) {
  AesContext c = keyed(NIST_KEY, true, NIST_IV);
  Bytes out(64);
  aesOfbCrypt(NIST_PLAIN.data(), out.data(), 64, &c);
  EXPECT_EQ(out, NIST_OFB);
  EXPECT_EQ(c.streamPos, 0);
}

TEST(AesOfb, CallsOfAnyLengthsAreOneStream) {
  const Bytes p = randomBytes(64);
  AesContext one = keyed(FIPS_KEY, true);
  Bytes whole(64);
  aesOfbCrypt(p.data(), whole.data(), 64, &one);

  AesContext parts = keyed(FIPS_KEY, true);
  Bytes pieces(64);
  // The cuts fall inside blocks. The first call leaves 11 keystream bytes, which the second uses
  // before taking 9 from the next block; the third uses the 7 left there and then two whole
  // blocks, ending at position 0.
  aesOfbCrypt(p.data(), pieces.data(), 5, &parts);
  EXPECT_EQ(parts.streamPos, 5);
  aesOfbCrypt(p.data() + 5, pieces.data() + 5, 20, &parts);
  EXPECT_EQ(parts.streamPos, 9);
  aesOfbCrypt(p.data() + 25, pieces.data() + 25, 39, &parts);
  EXPECT_EQ(parts.streamPos, 0);
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(chainOf(parts), chainOf(one));

  // After exactly one block the feedback still holds the keystream block just used.
  AesContext block = keyed(FIPS_KEY, true);
  // XOR with zeros leaves the keystream itself in the output, where it can be compared with the
  // chain.
  Bytes zeros(16, 0), keystream(16);
  aesOfbCrypt(zeros.data(), keystream.data(), 16, &block);
  EXPECT_EQ(block.streamPos, 0);
  EXPECT_EQ(chainOf(block), keystream);

  for (int round = 0; round < 50; ++round) {
    AesContext split = keyed(FIPS_KEY, true);
    Bytes out(64);
    size_t at = 0;
    for (size_t n : randomSplit(64, 23)) {
      aesOfbCrypt(p.data() + at, out.data() + at, static_cast<uint32_t>(n), &split);
      at += n;
      EXPECT_EQ(split.streamPos, at % 16);
    }
    EXPECT_EQ(out, whole);
  }
}

TEST(AesOfb, StartsFromTheZeroBlockAndUndoesItself) {
  AesContext c = keyed(FIPS_KEY, true);
  Bytes zeros(32, 0), stream(32);
  aesOfbCrypt(zeros.data(), stream.data(), 32, &c);
  AesContext raw = keyed(FIPS_KEY, true);
  Bytes e0(16), e1(16);
  // OFB's keystream is the feedback block encrypted again and again: e0 is the encrypted zero
  // block, and e1 is e0 encrypted.
  aesEncryptBlock(zeros.data(), e0.data(), &raw);
  aesEncryptBlock(e0.data(), e1.data(), &raw);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16), e0);
  EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), e1);

  // 77 bytes are four blocks and 13 bytes, so the round trip also covers a partial last block.
  const Bytes p = randomBytes(77);
  AesContext there = keyed(FIPS_KEY, true);
  Bytes buffer = p;
  aesOfbCrypt(buffer.data(), buffer.data(), 77, &there);
  // Without this check, an OFB call that did nothing would pass the round trip.
  EXPECT_NE(buffer, p);
  // Undoing OFB is the same operation with the same encryption schedule, but the keystream has to
  // start over, hence the new context.
  AesContext back = keyed(FIPS_KEY, true);
  aesOfbCrypt(buffer.data(), buffer.data(), 77, &back);
  EXPECT_EQ(buffer, p);
}

TEST(AesOfb, LengthZeroChangesNothing) {
  AesContext c = keyed(FIPS_KEY, true);
  Bytes in(5, 1), out(5, 0xEE);
  // Three bytes put the stream in the middle of a block, where a needless refresh of the feedback
  // or a moved position would show.
  aesOfbCrypt(in.data(), out.data(), 3, &c);
  const Bytes chainBefore = chainOf(c);
  aesOfbCrypt(in.data(), out.data() + 3, 0, &c);
  EXPECT_EQ(chainOf(c), chainBefore);
  EXPECT_EQ(c.streamPos, 3);
  EXPECT_EQ(out[3], 0xEE);
}
