// Every native method through the built DLL. Known answers where they stand on their own
// (FIPS-197, RFC 1321), and otherwise the same calls made on the DLL and on the library code
// linked into this test program must give the same results and the same exceptions: what
// differs then is the DLL boundary (names, calling convention, argument passing).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "entry_points.h"
#include "fakejni/fake_jni.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits per byte, so "0aff" gives 0x0a and 0xff. A single digit left at the end is
// ignored.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Uses the low byte of each generator value. The tests seed with constants, so every run sees the
// same bytes.
Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// What a call left behind: its result as bytes or text, and the pending exception.
struct Outcome {
  // May hold raw bytes, NULs included; std::string compares them over the full length.
  std::string result;
  std::string exception;
  bool operator==(const Outcome&) const = default;
};

// Lets GoogleTest print both outcomes when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "result '" << o.result << "' exception '" << o.exception << "'";
}

// An empty string means nothing is pending, so a call that raises and one that does not compare as
// different.
std::string pendingOf(const FakeJni& fake) {
  return fake.pending() ? fake.pendingClass() + ": " + fake.pendingMessage() : "";
}

// One call of a method, given the environment and the entry point to use (the DLL's or the
// linked one); it returns the result converted to text.
using Call = std::function<std::string(FakeJni&, bool throughDll)>;

// Each call gets a fresh environment, so no exception or reference carries over between the DLL
// run and the linked run. The exception is read only after the call has finished.
Outcome run(const Call& call, bool throughDll) {
  FakeJni fake;
  Outcome o{call(fake, throughDll), ""};
  o.exception = pendingOf(fake);
  EXPECT_JNI_CLEAN(fake);
  return o;
}

// Both branches have the same function pointer type, because KQ_ENTRY casts to the declared type
// of the linked function. One call expression therefore serves both sides with identical
// arguments.
#define KQ_EITHER(dll, name) ((dll) ? KQ_ENTRY(name) : &KQ_JNI(name))

// Null gets its own marker, so it cannot be mistaken for an empty array.
std::string bytesOf(FakeJni& fake, jbyteArray a) {
  if (a == nullptr) return "<null>";
  const Bytes b = fake.bytes(a);
  return std::string(b.begin(), b.end());
}

// Any nonzero value counts as true, so two sides that return different nonzero values still agree.
std::string boolOf(jboolean b) { return b ? "true" : "false"; }

std::string textOf(FakeJni& fake, jstring s) { return s == nullptr ? "<null>" : fake.text(s); }

TEST(DllMethods, KnownAnswers) {
  FakeJni fake;
  // FIPS-197 appendix C.1.
  const Bytes key = fromHex("000102030405060708090a0b0c0d0e0f");
  // One 16-byte block under a 16-byte key. Encryption and decryption are each checked against the
  // published value, so two errors that cancel out would still show.
  const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
  const Bytes cipher = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(fake.bytes(KQ_ENTRY(_1AesEncrypt)(fake.env(), fake.cls(), fake.byteArray(key), fake.byteArray(plain))),
            cipher);
  EXPECT_EQ(fake.bytes(KQ_ENTRY(_1AesDecrypt)(fake.env(), fake.cls(), fake.byteArray(key), fake.byteArray(cipher))),
            plain);
  // RFC 1321: MD5("abc"), over the low bytes of the characters.
  const Bytes abcDigest = fromHex("900150983cd24fb0d6963f7d28e17f72");
  // The characters 0x161, 0x262 and 0x363 have the low bytes 0x61, 0x62 and 0x63, which spell
  // "abc". Their nonzero high bytes would change the digest if they were hashed too.
  EXPECT_EQ(fake.bytes(KQ_ENTRY(getHash)(fake.env(), fake.cls(), fake.charArray({0x161, 0x262, 0x363}))), abcDigest);
  // With pw the digest of the text and otid zero, the identifier is MD5 of 16 zero bytes.
  EXPECT_EQ(fake.bytes(KQ_ENTRY(_1getCID)(fake.env(), fake.cls(), fake.byteArray(Bytes(16, 0)),
                                          fake.byteArray(abcDigest), fake.string("abc"))),
            fromHex("4ae71336e44bf9bf79d2752e234818a5"));
  EXPECT_EQ(fake.chars(KQ_ENTRY(Bytes2Hex)(fake.env(), fake.cls(), fake.byteArray(Bytes{0x0a, 0xff}))), "0AFF");
  // Digits are read in either case, although Bytes2Hex writes capitals.
  EXPECT_EQ(fake.bytes(KQ_ENTRY(Hex2Bytes)(fake.env(), fake.cls(), fake.byteArray(std::string("0aFF")))),
            (Bytes{0x0a, 0xff}));
  // All calls above share one environment, so an exception left by any of them shows here.
  EXPECT_FALSE(fake.pending()) << pendingOf(fake);
  EXPECT_JNI_CLEAN(fake);
}

// Here the results are checked against each other: what one method produces, its counterpart must
// accept. Everything runs through the DLL alone.
TEST(DllMethods, ContainersAndKeysRoundTrip) {
  FakeJni fake;
  std::mt19937 rng(7);
  const Bytes data = randomBytes(rng, 1000);
  const Bytes key = randomBytes(rng, 16);
  jbyteArray sealed = KQ_ENTRY(_1Encrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(key), fake.byteArray(data));
  ASSERT_NE(sealed, nullptr);
  EXPECT_EQ(fake.bytes(KQ_ENTRY(_1Decrypt___3B_3B)(fake.env(), fake.cls(), fake.byteArray(key), sealed)), data);
  // The same round trip for the overloads that take no key argument.
  jbyteArray byLibrary = KQ_ENTRY(_1Encrypt___3B)(fake.env(), fake.cls(), fake.byteArray(data));
  ASSERT_NE(byLibrary, nullptr);
  EXPECT_EQ(fake.bytes(KQ_ENTRY(_1Decrypt___3B)(fake.env(), fake.cls(), byLibrary)), data);
  Bytes damaged = fake.bytes(byLibrary);
  // Flipping one bit in the middle must make decryption return null. The check at the end of the
  // test shows that this refusal raises no exception.
  damaged[damaged.size() / 2] ^= 1;
  EXPECT_EQ(KQ_ENTRY(_1Decrypt___3B)(fake.env(), fake.cls(), fake.byteArray(damaged)), nullptr);

  // Follows one key text through its life: created active, found valid and active, then switched
  // to inactive while staying valid.
  jbyteArray keyText = KQ_ENTRY(keyCreate)(fake.env(), fake.cls(), JNI_TRUE, fake.string("password"));
  ASSERT_NE(keyText, nullptr);
  EXPECT_EQ(fake.bytes(keyText).size(), 64u);
  EXPECT_TRUE(KQ_ENTRY(keyIsValid)(fake.env(), fake.cls(), keyText));
  EXPECT_TRUE(KQ_ENTRY(cryptActiv)(fake.env(), fake.cls(), keyText));
  jbyteArray inactive = KQ_ENTRY(keyModify)(fake.env(), fake.cls(), JNI_FALSE, keyText);
  ASSERT_NE(inactive, nullptr);
  EXPECT_TRUE(KQ_ENTRY(keyIsValid)(fake.env(), fake.cls(), inactive));
  EXPECT_FALSE(KQ_ENTRY(cryptActiv)(fake.env(), fake.cls(), inactive));
  // Switching the flag must give exactly the text that creating the key as inactive gives, so the
  // text depends on the password and the flag and not on how it was reached.
  EXPECT_EQ(fake.bytes(inactive),
            fake.bytes(KQ_ENTRY(keyCreate)(fake.env(), fake.cls(), JNI_FALSE, fake.string("password"))));
  EXPECT_FALSE(fake.pending()) << pendingOf(fake);
  EXPECT_JNI_CLEAN(fake);
}

// The same inputs through the DLL and through the linked code, including refused inputs, null
// arguments and flags other than 0 and 1 (only the low byte of a jboolean counts).
TEST(DllMethods, AgreeWithTheLinkedLibrary) {
  // The fixed seed makes a failing round repeat on the next run. Adding, removing or reordering
  // draws in the loop changes the inputs of everything after them.
  std::mt19937 rng(11);
  // Calls are collected first and run at the end, each one twice. The lambdas copy their inputs,
  // because the variables of a round are gone by then.
  std::vector<std::pair<std::string, Call>> calls;
  for (int round = 0; round < 8; ++round) {
    // Rounds 0, 3 and 6 use a 16-byte key; the others draw a length from 0 to 23, so odd sizes and
    // possibly an empty key are tried as well.
    const Bytes key = randomBytes(rng, round % 3 == 0 ? 16 : rng() % 24);
    const Bytes data = randomBytes(rng, rng() % 200);
    // Rounds 0 and 4 pass a block one byte short of the AES block size.
    const Bytes block = randomBytes(rng, round % 4 == 0 ? 15 : 16);
    // Round 5 shortens otid by a byte and round 6 lengthens pw by one, so each wrong length is
    // tried with the other argument at 16 bytes.
    const Bytes otid = randomBytes(rng, round == 5 ? 15 : 16);
    const Bytes pw = randomBytes(rng, round == 6 ? 17 : 16);
    const std::string text(rng() % 40, static_cast<char>('a' + round));
    // Round 3 passes 0x80 and the other rounds alternate between 0 and 1. Flipping the lowest bit
    // for keyModify turns 0x80 into 0x81, so that round passes a nonzero flag both times.
    const jboolean flag = static_cast<jboolean>(round == 3 ? 0x80 : round % 2);
    calls.emplace_back("_Encrypt(key, data)", [=](FakeJni& f, bool dll) {
      return bytesOf(f, KQ_EITHER(dll, _1Encrypt___3B_3B)(f.env(), f.cls(), f.byteArray(key), f.byteArray(data)));
    });
    calls.emplace_back("_Encrypt(data)", [=](FakeJni& f, bool dll) {
      return bytesOf(f, KQ_EITHER(dll, _1Encrypt___3B)(f.env(), f.cls(), f.byteArray(data)));
    });
    calls.emplace_back("_Decrypt(key, data)", [=](FakeJni& f, bool dll) {
      return bytesOf(f, KQ_EITHER(dll, _1Decrypt___3B_3B)(f.env(), f.cls(), f.byteArray(key), f.byteArray(data)));
    });
    calls.emplace_back("_Decrypt(data)", [=](FakeJni& f, bool dll) {
      return bytesOf(f, KQ_EITHER(dll, _1Decrypt___3B)(f.env(), f.cls(), f.byteArray(data)));
    });
    calls.emplace_back("_AesEncrypt", [=](FakeJni& f, bool dll) {
      return bytesOf(f, KQ_EITHER(dll, _1AesEncrypt)(f.env(), f.cls(), f.byteArray(key), f.byteArray(block)));
    });
    calls.emplace_back("_AesDecrypt", [=](FakeJni& f, bool dll) {
      return bytesOf(f, KQ_EITHER(dll, _1AesDecrypt)(f.env(), f.cls(), f.byteArray(key), f.byteArray(block)));
    });
    calls.emplace_back("getHash", [=](FakeJni& f, bool dll) {
      std::vector<jchar> chars;
      // Multiplying by 257 repeats the byte in both halves: 0x41 becomes 0x4141. The largest
      // result, 255 * 257 = 65535, still fits a jchar.
      for (uint8_t b : data) chars.push_back(static_cast<jchar>(b * 257));
      return bytesOf(f, KQ_EITHER(dll, getHash)(f.env(), f.cls(), f.charArray(chars)));
    });
    calls.emplace_back("_getCID", [=](FakeJni& f, bool dll) {
      return bytesOf(f, KQ_EITHER(dll, _1getCID)(f.env(), f.cls(), f.byteArray(otid), f.byteArray(pw), f.string(text)));
    });
    calls.emplace_back("keyCreate, keyModify, keyIsValid, cryptActiv", [=](FakeJni& f, bool dll) {
      // Round 4 creates a key from a null password. Whatever comes back, null included, goes on to
      // keyModify unchecked, so both sides must treat it alike.
      jbyteArray k = KQ_EITHER(dll, keyCreate)(f.env(), f.cls(), flag, round == 4 ? nullptr : f.string(text));
      jbyteArray m = KQ_EITHER(dll, keyModify)(f.env(), f.cls(), static_cast<jboolean>(flag ^ 1), k);
      // A damaged text as well: one digit changed.
      Bytes broken = m != nullptr ? f.bytes(m) : Bytes(64, '0');
      // The new digit differs from the old one in every case: 'A' becomes 'B' and anything else
      // becomes 'A'. The damaged position moves with the round, from 0 to 7.
      broken[round] = broken[round] == 'A' ? 'B' : 'A';
      jbyteArray b = f.byteArray(broken);
      return bytesOf(f, k) + "|" + bytesOf(f, m) + "|" + boolOf(KQ_EITHER(dll, keyIsValid)(f.env(), f.cls(), m)) +
             boolOf(KQ_EITHER(dll, cryptActiv)(f.env(), f.cls(), m)) +
             boolOf(KQ_EITHER(dll, keyIsValid)(f.env(), f.cls(), b)) +
             boolOf(KQ_EITHER(dll, cryptActiv)(f.env(), f.cls(), b));
    });
    calls.emplace_back("Hex2Bytes, Bytes2Hex", [=](FakeJni& f, bool dll) {
      jbyteArray hex = KQ_EITHER(dll, Bytes2Hex)(f.env(), f.cls(), f.byteArray(data));
      std::string text2 = bytesOf(f, hex);
      // Odd rounds damage the first digit. Empty data gives an empty text, which has no digit to
      // replace.
      if (round % 2 && !text2.empty()) text2[0] = 'g';  // not a digit: NumberFormatException
      return text2 + "|" + bytesOf(f, KQ_EITHER(dll, Hex2Bytes)(f.env(), f.cls(), f.byteArray(text2)));
    });
    calls.emplace_back("ipv4Trim, ipv6Trim", [=](FakeJni& f, bool dll) {
      // Key lengths reach 23 at most, so the first number is at most 230: a 16-byte key gives 160.
      // Data lengths stay below 200, so both numbers fit an address byte.
      const std::string v4 = std::to_string(key.size() * 10) + ".0.0." + std::to_string(data.size() % 256);
      return textOf(f, KQ_EITHER(dll, ipv4Trim)(f.env(), f.cls(), f.string(v4))) + "|" +
             textOf(f, KQ_EITHER(dll, ipv6Trim)(f.env(), f.cls(), f.string("2001:DB8::" + std::to_string(round))));
    });
  }
  // Null arguments: empty results, nothing raised.
  calls.emplace_back("null arguments", [](FakeJni& f, bool dll) {
    // The results are joined into one text, so a difference in any of them fails the comparison.
    // All calls share one environment and run in the same order on both sides.
    std::string out;
    out += bytesOf(f, KQ_EITHER(dll, Hex2Bytes)(f.env(), f.cls(), nullptr));
    out += bytesOf(f, KQ_EITHER(dll, Bytes2Hex)(f.env(), f.cls(), nullptr));
    out += textOf(f, KQ_EITHER(dll, ipv4Trim)(f.env(), f.cls(), nullptr));
    out += textOf(f, KQ_EITHER(dll, ipv6Trim)(f.env(), f.cls(), nullptr));
    out += bytesOf(f, KQ_EITHER(dll, getHash)(f.env(), f.cls(), nullptr));
    out += bytesOf(f, KQ_EITHER(dll, _1Encrypt___3B_3B)(f.env(), f.cls(), nullptr, nullptr));
    out += bytesOf(f, KQ_EITHER(dll, _1Encrypt___3B)(f.env(), f.cls(), nullptr));
    out += bytesOf(f, KQ_EITHER(dll, _1Decrypt___3B_3B)(f.env(), f.cls(), nullptr, nullptr));
    out += bytesOf(f, KQ_EITHER(dll, _1Decrypt___3B)(f.env(), f.cls(), nullptr));
    out += bytesOf(f, KQ_EITHER(dll, _1AesEncrypt)(f.env(), f.cls(), nullptr, nullptr));
    out += bytesOf(f, KQ_EITHER(dll, _1AesDecrypt)(f.env(), f.cls(), nullptr, nullptr));
    out += bytesOf(f, KQ_EITHER(dll, keyModify)(f.env(), f.cls(), JNI_TRUE, nullptr));
    out += boolOf(KQ_EITHER(dll, keyIsValid)(f.env(), f.cls(), nullptr));
    out += boolOf(KQ_EITHER(dll, cryptActiv)(f.env(), f.cls(), nullptr));
    out += bytesOf(f, KQ_EITHER(dll, _1getCID)(f.env(), f.cls(), nullptr, nullptr, nullptr));
    out += bytesOf(f, KQ_EITHER(dll, tftpRecv)(f.env(), f.cls(), nullptr, nullptr));
    // The send methods return nothing, so they add no text and can differ only in the exception
    // they leave pending.
    KQ_EITHER(dll, tftpSend)(f.env(), f.cls(), nullptr, nullptr, nullptr);
    out += bytesOf(f, KQ_EITHER(dll, stftpRecv)(f.env(), f.cls(), 0, 0, 0, nullptr, nullptr));
    KQ_EITHER(dll, stftpSend)(f.env(), f.cls(), 0, 0, 0, nullptr, nullptr, nullptr);
    return out;
  });
  // The name is the same in all eight rounds, so a failure message tells which method differs but
  // not in which round.
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(run(call, true), run(call, false)) << name;
  }
}

}  // namespace
