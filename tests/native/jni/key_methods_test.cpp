/*
 * Tests the methods that create, check, query and change key texts of 64 hexadecimal digits, which
 * hold a password digest and an activity flag sealed under the library key. The helpers wrap the
 * entry points in C++ types, and expected texts come from a reference implementation that can also
 * open them. Creation is deterministic, and several tests rely on this by comparing whole texts
 * instead of decoding them. Refusals come in two kinds: false or null with nothing pending for a
 * text that does not open, and a pending NumberFormatException for characters that are not
 * hexadecimal.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "crypto/record_reference.h"
#include "entry_points.h"
#include "fakejni/fake_jni.h"

using namespace crypto_test;

namespace {

// A null password pointer is passed on as a Java null, which differs from an empty string object
// although both must give the same key text.
jbyteArray keyCreate(FakeJni& fake, bool active, const char* password) {
  return KQ_ENTRY(keyCreate)(fake.env(), fake.cls(), active ? JNI_TRUE : JNI_FALSE,
                             password ? fake.string(password) : nullptr);
}
bool keyIsValid(FakeJni& fake, const std::string& text) {
  return KQ_ENTRY(keyIsValid)(fake.env(), fake.cls(), fake.byteArray(text)) == JNI_TRUE;
}
bool cryptActiv(FakeJni& fake, const std::string& text) {
  return KQ_ENTRY(cryptActiv)(fake.env(), fake.cls(), fake.byteArray(text)) == JNI_TRUE;
}
jbyteArray keyModify(FakeJni& fake, bool active, const std::string& text) {
  return KQ_ENTRY(keyModify)(fake.env(), fake.cls(), active ? JNI_TRUE : JNI_FALSE, fake.byteArray(text));
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(KeyCreate, SealsThePasswordDigestAndTheFlagUnderTheLibraryKey) {
  FakeJni fake;
  const Block libraryKey = buildTreeLibraryKey();
  for (const char* password : {"", "secret", "p\xc3\xa9", "a rather longer password of several words"}) {
    for (bool active : {false, true}) {
      const std::string text = fake.chars(keyCreate(fake, active, password));
      EXPECT_EQ(text, referenceKeyText(libraryKey.data(), opensslMd5(toBytes(password)), active ? 1 : 0));
      // Opening the text checks digest and flag separately, so a mismatch shows which part is
      // wrong.
      const auto opened = referenceOpenKeyText(libraryKey.data(), text);
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(opened->pwHash, opensslMd5(toBytes(password)));
      EXPECT_EQ(opened->cryptActive, active ? 1u : 0u);
      EXPECT_TRUE(keyIsValid(fake, text));
      EXPECT_EQ(cryptActiv(fake, text), active);
      // A second call with the same input must give the same text; the comparisons with fresh key
      // texts in the tests below depend on it.
      EXPECT_EQ(fake.chars(keyCreate(fake, active, password)), text) << "nothing random";
    }
  }
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

TEST(KeyCreate, ANullPasswordIsTheEmptyText) {
  FakeJni fake;
  for (bool active : {false, true}) {
    EXPECT_EQ(fake.chars(keyCreate(fake, active, nullptr)), fake.chars(keyCreate(fake, active, "")));
  }
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

TEST(KeyModify, ReplacesTheFlagAndKeepsTheDigest) {
  FakeJni fake;
  for (bool from : {false, true}) {
    for (bool to : {false, true}) {
      const std::string text = fake.chars(keyCreate(fake, from, "pw"));
      // Equality with a text created with the new flag covers digest, flag and checksum at once,
      // also where the flag does not change.
      EXPECT_EQ(fake.chars(keyModify(fake, to, text)), fake.chars(keyCreate(fake, to, "pw")));
    }
  }
  // Lower-case digits are read; the new text is upper case.
  const std::string text = fake.chars(keyCreate(fake, true, "pw"));
  EXPECT_TRUE(keyIsValid(fake, lower(text)));
  // The flag was already set, so the one difference between input and output is the case of the
  // digits.
  EXPECT_EQ(fake.chars(keyModify(fake, true, lower(text))), text);
  EXPECT_JNI_CLEAN(fake);
}

TEST(KeyMethods, AnyNonzeroFlagIsActiveAndIsWrittenBackAsOne) {
  FakeJni fake;
  const Block libraryKey = buildTreeLibraryKey();
  const Bytes hash = opensslMd5(toBytes("pw"));
  // The set bits lie in different places: 0x100 has a zero low byte and 0x80000000 is negative as
  // a signed number. Testing one byte, or testing for greater than zero, would miss them.
  for (uint32_t flag : {2u, 0x100u, 0x80000000u, 0xFFFFFFFFu}) {
    const std::string text = referenceKeyText(libraryKey.data(), hash, flag);
    EXPECT_TRUE(keyIsValid(fake, text));
    EXPECT_TRUE(cryptActiv(fake, text)) << flag;
    // The output carries exactly 1, so an unusual flag value does not survive a change even when
    // the key stays active.
    EXPECT_EQ(fake.chars(keyModify(fake, true, text)), referenceKeyText(libraryKey.data(), hash, 1));
    EXPECT_EQ(fake.chars(keyModify(fake, false, text)), referenceKeyText(libraryKey.data(), hash, 0));
  }
  EXPECT_JNI_CLEAN(fake);
}

// Wrong lengths, one changed character, another library key, any byte value: false or null with
// nothing raised; hexadecimal decoding's NumberFormatException for characters that are no digits.
TEST(KeyMethods, BadKeyTextsAreRefused) {
  const Block libraryKey = buildTreeLibraryKey();
  Block otherKey = libraryKey;
  // A single bit differs from the library key, so the text from this key is well formed and fails
  // just on opening.
  otherKey[3] ^= 0x10;
  FakeJni maker;
  const std::string good = maker.chars(keyCreate(maker, true, "pw"));

  // Lengths 0, 63, 65 and 128 around the required 64, then a text of the right length under the
  // other key.
  std::vector<std::string> refused = {"", good.substr(0, 63), good + "0", good + good,
                                      referenceKeyText(otherKey.data(), opensslMd5(toBytes("pw")), 1)};
  for (size_t at = 0; at < 64; ++at) {
    std::string changed = good;
    changed[at] = changed[at] == '0' ? '1' : '0';
    // A changed digit is listed when the reference refuses it too, because a 16-bit checksum can
    // match by chance. The replacement always differs: '0' becomes '1', anything else becomes '0'.
    if (!referenceOpenKeyText(libraryKey.data(), changed)) refused.push_back(changed);
  }
  for (const std::string& text : refused) {
    // One fake for the three calls on a text; nothing may be pending after them, so the calls
    // cannot disturb one another.
    FakeJni fake;
    EXPECT_FALSE(keyIsValid(fake, text)) << text;
    EXPECT_FALSE(cryptActiv(fake, text)) << text;
    EXPECT_EQ(keyModify(fake, true, text), nullptr) << text;
    EXPECT_FALSE(fake.pending()) << text;
    EXPECT_JNI_CLEAN(fake);
  }

  // A character that is no digit raises the decoding's error; a white-space character before a
  // digit is a valid pair to the decoding (as strtoul reads it) and then only fails the CRC-16.
  struct {
    // An even position is the high digit of a pair, an odd one the low digit. That is why a space
    // raises at 1 but not at 60: before a digit it is skipped, after one it is left over.
    size_t at;
    char bad;
    bool raises;
  } characters[] = {{0, 'G', true},     {63, 'g', true}, {31, 'x', true},  {10, '\0', true},
                    {11, '\xff', true}, {1, ' ', true},  {60, ' ', false}, {62, '\t', false}};
  for (const auto& c : characters) {
    // A white-space high digit reads as 0: where the digit was 0 the text would not change.
    size_t at = c.at;
    while (!c.raises && good[at] == '0') at -= 2;
    // The position is still that of a high digit after the search, since it moves back in steps of
    // two, and the digit replaced there is not '0', so the decoded byte really changes.
    std::string text = good;
    text[at] = c.bad;
    for (int method = 0; method < 3; ++method) {
      SCOPED_TRACE(::testing::Message() << "position " << at << " character " << int(c.bad) << " method " << method);
      // A new fake per method, because an exception raised by one would still be pending in the
      // next.
      FakeJni fake;
      bool result = true;
      if (method == 0) result = keyIsValid(fake, text);
      if (method == 1) result = cryptActiv(fake, text);
      if (method == 2) result = keyModify(fake, true, text) != nullptr;
      EXPECT_FALSE(result);
      EXPECT_EQ(fake.pending(), c.raises);
      if (c.raises) {
        EXPECT_EQ(fake.pendingClass(), "java/lang/NumberFormatException");
        EXPECT_EQ(fake.pendingMessage(), "invalid hex format");
      }
      EXPECT_JNI_CLEAN(fake);
    }
  }

  FakeJni fake;
  EXPECT_EQ(KQ_ENTRY(keyIsValid)(fake.env(), fake.cls(), nullptr), JNI_FALSE);
  EXPECT_EQ(KQ_ENTRY(cryptActiv)(fake.env(), fake.cls(), nullptr), JNI_FALSE);
  EXPECT_EQ(KQ_ENTRY(keyModify)(fake.env(), fake.cls(), JNI_TRUE, nullptr), nullptr);
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

// Random texts of 64 hexadecimal digits: the verdict agrees with opening them by definition.
TEST(KeyMethods, RandomDigitTextsAgreeWithTheDefinition) {
  FakeJni fake;
  const Block libraryKey = buildTreeLibraryKey();
  static const char digits[] = "0123456789ABCDEFabcdef";
  for (int i = 0; i < 300; ++i) {
    std::string text;
    // There are 22 digits to choose from, indexes 0 to 21, so the remainder stays inside the
    // string and its terminating zero is not picked. Mixed case within one text is intended.
    for (uint8_t b : randomBytes(64)) text.push_back(digits[b % 22]);
    const auto expected = referenceOpenKeyText(libraryKey.data(), text);
    EXPECT_EQ(keyIsValid(fake, text), expected.has_value()) << text;
    // False has two meanings here, a text that does not open and one that opens with flag 0; the
    // check above tells them apart.
    EXPECT_EQ(cryptActiv(fake, text), expected.has_value() && expected->cryptActive != 0) << text;
  }
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}
