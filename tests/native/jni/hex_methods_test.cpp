/*
 * Tests the conversion between bytes and hexadecimal text in both directions, with the text held
 * in byte arrays. A table drives the decoder through accepted and refused texts, further tests
 * cover the encoder and a round trip, and the last one makes result allocations fail one after
 * another. A refused text shows as a null result together with a pending NumberFormatException,
 * while a null argument gives null with nothing pending. The accepted spellings are wider than two
 * digits per byte, so the table is the place to look before changing the decoder.
 */
#include <gtest/gtest.h>

#include "fakejni/fake_jni.h"
#include "jni/hex_text.h"
#include "entry_points.h"

namespace {

struct HexCase {
  // Read up to its terminating zero, so a text containing a zero character cannot be given in this
  // table.
  const char* chars;
  std::vector<uint8_t> bytes;  // empty with valid=false means "invalid hex format"
  // Needed besides bytes because the empty text is valid and decodes to nothing, which would
  // otherwise look like a refusal.
  bool valid;
};

// Holds no state; it exists so that one test body runs once per table row.
class Hex2BytesTable : public ::testing::TestWithParam<HexCase> {};

TEST_P(Hex2BytesTable, DecodesOrRefuses) {
  const HexCase& c = GetParam();
  FakeJni fake;
  jbyteArray in = fake.byteArray(std::string(c.chars));
  jbyteArray out = KQ_ENTRY(Hex2Bytes)(fake.env(), fake.cls(), in);
  if (c.valid) {
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fake.bytes(out), c.bytes);
    EXPECT_FALSE(fake.pending());
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fake.pendingClass(), "java/lang/NumberFormatException");
    EXPECT_EQ(fake.pendingMessage(), "invalid hex format");
  }
  EXPECT_EQ(fake.chars(in), c.chars) << "the argument must not change";
  EXPECT_JNI_CLEAN(fake);
}

// A pair is read as strtoul would read it and must be used up completely. So a leading space, tab
// or sign is accepted: " A" is 0x0A, and "-1" is minus one cut to a byte, 0xFF, as "-F" is 0xF1.
// "1 " and "0x" are refused since a character is left over, and "+-" since no digit follows. One
// bad pair refuses the whole text, as "00 g" shows.
INSTANTIATE_TEST_SUITE_P(Pairs, Hex2BytesTable,
                         ::testing::Values(HexCase{"0aFF", {0x0A, 0xFF}, true}, HexCase{"", {}, true},
                                           HexCase{"00ff7F80", {0x00, 0xFF, 0x7F, 0x80}, true},
                                           HexCase{" A", {0x0A}, true}, HexCase{"\tf", {0x0F}, true},
                                           HexCase{"\nf\vf\ff\rf", {0x0F, 0x0F, 0x0F, 0x0F}, true},
                                           HexCase{"+A", {0x0A}, true}, HexCase{"-1", {0xFF}, true},
                                           HexCase{"-F", {0xF1}, true}, HexCase{"-0", {0x00}, true},
                                           HexCase{"zz", {}, false}, HexCase{"0x", {}, false}, HexCase{"1 ", {}, false},
                                           HexCase{"  ", {}, false}, HexCase{"+-", {}, false}, HexCase{"--", {}, false},
                                           HexCase{"g0", {}, false}, HexCase{"00 g", {}, false},
                                           HexCase{"0A0\x01", {}, false}));

TEST(Hex2Bytes, OddLengthIsRefusedBeforeTheCharactersAreRead) {
  FakeJni fake;
  jbyteArray out = KQ_ENTRY(Hex2Bytes)(fake.env(), fake.cls(), fake.byteArray(std::string("abc")));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(fake.pendingMessage(), "invalid hex format");
  // The length alone decides here, so the refusal comes without copying the argument.
  EXPECT_EQ(fake.calls("GetByteArrayRegion"), 0);
  EXPECT_JNI_CLEAN(fake);
}

TEST(HexMethods, NullArgumentsGiveNullAndRaiseNothing) {
  FakeJni fake;
  EXPECT_EQ(KQ_ENTRY(Hex2Bytes)(fake.env(), fake.cls(), nullptr), nullptr);
  EXPECT_EQ(KQ_ENTRY(Bytes2Hex)(fake.env(), fake.cls(), nullptr), nullptr);
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

TEST(Bytes2Hex, WritesUpperCasePairs) {
  FakeJni fake;
  struct {
    std::vector<uint8_t> in;
    const char* out;
  } cases[] = {
      {{0x0A, 0xFF}, "0AFF"}, {{}, ""}, {{0x00}, "00"}, {{0xFF}, "FF"}, {{0x12, 0xab, 0xcd, 0xef}, "12ABCDEF"}};
  for (const auto& c : cases) {
    jbyteArray out = KQ_ENTRY(Bytes2Hex)(fake.env(), fake.cls(), fake.byteArray(c.in));
    // An empty input must still give an array, of length zero; null is kept for null arguments and
    // failures.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fake.chars(out), c.out);
  }
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

// The 256 bytes become 512 digits and must return unchanged, which covers values above 0x7F, where
// a signed char would go wrong.
TEST(HexRoundTrip, EveryByteValue) {
  FakeJni fake;
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  jbyteArray hex = KQ_ENTRY(Bytes2Hex)(fake.env(), fake.cls(), fake.byteArray(all));
  jbyteArray back = KQ_ENTRY(Hex2Bytes)(fake.env(), fake.cls(), hex);
  EXPECT_EQ(fake.bytes(back), all);
  EXPECT_JNI_CLEAN(fake);
}

// Each failing allocation: null, the right exception, nothing left on loan. (The arguments are
// region copies, which a VM does not refuse.)
TEST(HexMethods, EveryFailurePointReleasesWhatItHolds) {
  using F = FakeJni::Fetch;
  // Runs both methods twice: once with the fake VM raising its own error when an allocation fails,
  // once with it just returning null, which leaves the raising to the library.
  for (bool vmRaises : {true, false}) {
    for (int method = 0; method < 2; ++method) {
      forEachFailure(
          F::NewByteArray,
          [&](FakeJni& fake) {
            fake.vmRaisesOnFailure = vmRaises;
            // This text suits both methods: decoded it gives two bytes, and encoded its four
            // characters give eight digits.
            jbyteArray in = fake.byteArray(std::string("0aFF"));
            jbyteArray out = method == 0 ? KQ_ENTRY(Hex2Bytes)(fake.env(), fake.cls(), in)
                                         : KQ_ENTRY(Bytes2Hex)(fake.env(), fake.cls(), in);
            // The null result is demanded just for runs in which a failure was really injected; a
            // run without one may succeed.
            if (fake.injectedFailureHappened()) {
              EXPECT_EQ(out, nullptr);
            }
          },
          [&](FakeJni& fake, int nth) {
            SCOPED_TRACE(::testing::Message() << "method " << method << " failure " << nth);
            // The result array's failures raise the library's "Out of memory"; where the VM
            // raised first, its error stands.
            EXPECT_EQ(fake.pendingClass(), "java/lang/OutOfMemoryError");
            // The class is the same whoever raised the error, so the message is what tells them
            // apart, and the library's text is expected when the VM stayed silent.
            if (!vmRaises) {
              EXPECT_EQ(fake.pendingMessage(), "Out of memory");
            }
            EXPECT_JNI_CLEAN(fake);
          });
    }
  }
}

}  // namespace
