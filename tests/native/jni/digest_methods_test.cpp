/*
 * Checks the two MD5-based entry points, one hashing an array of characters and one combining a
 * text with two 16-byte buffers, against published digests and OpenSSL. Small helpers turn C++
 * values into arrays and strings of the fake environment and make the call; the tests then read
 * the result or the pending exception from the same fake. Null arguments are passed to the entry
 * points directly, because the helpers build real objects. The tests also fix the order of the
 * argument checks: null first, then the first buffer's length, then the second's.
 */
#include <gtest/gtest.h>

#include "crypto/crypto_test_support.h"
#include "entry_points.h"
#include "fakejni/fake_jni.h"

using namespace crypto_test;

namespace {

jbyteArray getHash(FakeJni& fake, const std::vector<jchar>& chars) {
  return KQ_ENTRY(getHash)(fake.env(), fake.cls(), fake.charArray(chars));
}

jbyteArray getCid(FakeJni& fake, const Bytes& otid, const Bytes& pw, const std::string& text) {
  return KQ_ENTRY(_1getCID)(fake.env(), fake.cls(), fake.byteArray(otid), fake.byteArray(pw), fake.string(text));
}

// The expected value: the MD5 of the text's bytes is XORed with both buffers and the result is
// hashed again. Both buffers must hold at least 16 bytes, as the loop reads that many without
// checking.
Bytes cidByDefinition(const Bytes& otid, const Bytes& pw, const std::string& text) {
  Bytes mixed = opensslMd5(toBytes(text));
  for (size_t i = 0; i < 16; ++i) mixed[i] = static_cast<uint8_t>(mixed[i] ^ otid[i] ^ pw[i]);
  return opensslMd5(mixed);
}

}  // namespace

TEST(GetHash, Rfc1321SuiteAsCharacters) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  FakeJni fake;
  for (const auto& [text, digest] : suite) {
    // The suite is plain ASCII, so widening each char to a jchar keeps its value and the published
    // digests apply unchanged.
    const std::string s(text);
    EXPECT_EQ(fake.bytes(getHash(fake, std::vector<jchar>(s.begin(), s.end()))), fromHex(digest)) << text;
  }
  EXPECT_JNI_CLEAN(fake);
}

TEST(GetHash, OnlyTheLowByteOfEachCharacterCounts) {
  FakeJni fake;
  // 0x0141 and 0x0041 share the low byte 0x41, so the high byte must be dropped and not hashed as
  // a byte of its own.
  EXPECT_EQ(fake.bytes(getHash(fake, {0x0141})), fake.bytes(getHash(fake, {0x0041})));
  EXPECT_EQ(fake.bytes(getHash(fake, {0x0141})), opensslMd5({0x41}));
  for (size_t n : {1, 255, 256, 257, 4000}) {
    std::vector<jchar> chars(n);
    Bytes low(n);
    for (size_t i = 0; i < n; ++i) {
      chars[i] = static_cast<jchar>(randomSize(0, 0xFFFF));
      // The cast keeps the low eight bits, for example 0xCD of 0xABCD, so low is what the digest
      // should be taken over.
      low[i] = static_cast<uint8_t>(chars[i]);
    }
    EXPECT_EQ(fake.bytes(getHash(fake, chars)), opensslMd5(low)) << n;
  }
  EXPECT_EQ(KQ_ENTRY(getHash)(fake.env(), fake.cls(), nullptr), nullptr);
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

TEST(GetCid, FollowsItsDefinition) {
  FakeJni fake;
  // The texts include the empty one and one with a two-byte UTF-8 character, whose digest is over
  // five bytes although it has four characters.
  for (const std::string& text :
       {std::string(), std::string("challenge"), std::string("caf\xc3\xa9"), std::string(300, 'z')}) {
    const Bytes otid = randomBytes(16);
    const Bytes pw = randomBytes(16);
    const Bytes cid = fake.bytes(getCid(fake, otid, pw, text));
    EXPECT_EQ(cid, cidByDefinition(otid, pw, text));
    // XOR does not depend on order, so exchanging the buffers must not change the result.
    EXPECT_EQ(fake.bytes(getCid(fake, pw, otid, text)), cid) << "otid and pw enter alike";
    // A buffer XORed with itself is zero, which leaves the text's digest to be hashed a second
    // time.
    EXPECT_EQ(fake.bytes(getCid(fake, otid, otid, text)), opensslMd5(opensslMd5(toBytes(text))))
        << "equal buffers cancel out";
  }
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

TEST(GetCid, WrongBufferLengthsRaiseTheConfigException) {
  // The length must be exactly 16, so 17 is refused like 15. With both wrong, as in 15/17 and 0/0,
  // the message names otid; pw is named when otid has the right length.
  struct {
    size_t otid, pw;
    const char* message;
  } cases[] = {{15, 17, "invalid otid buf."}, {17, 16, "invalid otid buf."}, {0, 0, "invalid otid buf."},
               {16, 0, "invalid pw buf."},    {16, 15, "invalid pw buf."},   {16, 17, "invalid pw buf."}};
  for (const auto& c : cases) {
    // The exception stays pending in its environment, so a new one per case keeps an earlier
    // message from being taken for this one.
    FakeJni fake;
    EXPECT_EQ(getCid(fake, Bytes(c.otid, 1), Bytes(c.pw, 2), "t"), nullptr);
    EXPECT_EQ(fake.pendingClass(), "de/norbix/kqcommon/tools/KQControllerConfigException");
    EXPECT_EQ(fake.pendingMessage(), c.message) << c.otid << "/" << c.pw;
    EXPECT_JNI_CLEAN(fake);
  }
}

TEST(GetCid, NullArgumentsGiveNullAndRaiseNothing) {
  FakeJni fake;
  // A valid length, so the null argument is the one thing wrong in the first three calls.
  jbyteArray b = fake.byteArray(Bytes(16));
  jstring t = fake.string("t");
  EXPECT_EQ(KQ_ENTRY(_1getCID)(fake.env(), fake.cls(), nullptr, b, t), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1getCID)(fake.env(), fake.cls(), b, nullptr, t), nullptr);
  EXPECT_EQ(KQ_ENTRY(_1getCID)(fake.env(), fake.cls(), b, b, nullptr), nullptr);
  // Null wins over a wrong length.
  EXPECT_EQ(KQ_ENTRY(_1getCID)(fake.env(), fake.cls(), fake.byteArray(Bytes(3)), b, nullptr), nullptr);
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}
