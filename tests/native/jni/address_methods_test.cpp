/*
 * Drives the address trimming methods, init and throwJavaException through the fake JNI
 * environment. The parameterised cases run once with the system's conversions and once with the
 * fallbacks, and the other tests cover the fallbacks themselves, missing conversions, null texts
 * and VM failures. The conversions are function pointers shared by the whole process, so a test
 * that changes them has to leave working ones behind for those that follow.
 */
#include <gtest/gtest.h>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "platform/address_conversions.h"
#include "jni/java_exceptions.h"

namespace {

enum class Conversions { System, Fallbacks };

// Installs the conversions under test and puts init's choice back afterwards.
class AddressMethods : public ::testing::TestWithParam<Conversions> {
 protected:
  void SetUp() override {
    if (GetParam() == Conversions::Fallbacks) {
      testForceFallbackConversions();
    } else {
      testInstallSystemConversions();
    }
  }
  // Without this, the fallbacks would stay installed for later tests that do not choose
  // conversions themselves.
  void TearDown() override { testInstallSystemConversions(); }

  std::string trim(bool v6, const std::string& text, FakeJni& fake) {
    jstring out = v6 ? KQ_ENTRY(ipv6Trim)(fake.env(), fake.cls(), fake.string(text))
                     : KQ_ENTRY(ipv4Trim)(fake.env(), fake.cls(), fake.string(text));
    // A null result becomes a marker text, so it cannot be confused with an empty string. Any
    // exception stays pending in the fake for the caller to inspect.
    return out ? fake.text(out) : std::string("<null>");
  }
};

// The expected texts show the rules: lower case, no leading zeros, and the longest run of zero
// groups shortened. In 2001:db8:0:1:0:0:0:1 the run of three wins over the single zero. A mapped
// address ends in dotted form: c000:0201 gives the bytes 192, 0, 2 and 1.
TEST_P(AddressMethods, NormalForms) {
  struct {
    bool v6;
    const char* in;
    const char* out;
  } cases[] = {
      {true, "2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {true, "::1", "::1"},
      {true, "::", "::"},
      {true, "FE80::0001", "fe80::1"},
      {true, "2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {true, "0:0:0:0:0:ffff:c000:0201", "::ffff:192.0.2.1"},
      {false, "192.168.001.010", "<null>"},
      {false, "127.0.0.1", "127.0.0.1"},
      {false, "255.255.255.255", "255.255.255.255"},
  };
  for (const auto& c : cases) {
    FakeJni fake;
    std::string got = trim(c.v6, c.in, fake);
    // Skips both checks below, since whether the fallbacks accept leading zeros is left open here.
    if (std::string(c.out) == "<null>" && GetParam() == Conversions::Fallbacks) continue;  // platform's rules
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_JNI_CLEAN(fake);
  }
}

TEST_P(AddressMethods, InvalidTextsRaiseUnknownHost) {
  struct {
    bool v6;
    const char* in;
  } cases[] = {{false, "256.1.1.1"},        {false, ""}, {false, "::1"},    {false, "controller.example"},
               {true, "192.0.2.1"},         {true, ""},  {true, "1::2::3"}, {true, "12345::1"},
               {true, "controller.example"}};
  for (const auto& c : cases) {
    FakeJni fake;
    EXPECT_EQ(trim(c.v6, c.in, fake), "<null>") << c.in;
    EXPECT_EQ(fake.pendingClass(), "java/net/UnknownHostException") << c.in;
    EXPECT_EQ(fake.pendingMessage(), c.v6 ? "IPv6 addr is invalid." : "IPv4 addr is invalid.");
    EXPECT_JNI_CLEAN(fake);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, AddressMethods, ::testing::Values(Conversions::System, Conversions::Fallbacks));

TEST(AddressFallbacks, CutLongTextsAndRefuseOtherFamilies) {
  unsigned char binary[16] = {};
  // A valid address followed by 80 spaces, 91 characters in all, which must still be refused.
  std::string longText = "2001:db8::1" + std::string(80, ' ');
  EXPECT_EQ(fallbackInetPton(PLATFORM_AF_INET6, longText.c_str(), binary), 0);
  EXPECT_EQ(fallbackInetPton(99, "127.0.0.1", binary), 0);
  char text[65];
  EXPECT_EQ(fallbackInetNtop(99, binary, text, sizeof text), nullptr);
  const unsigned char v4[4] = {10, 0, 0, 1};
  EXPECT_STREQ(fallbackInetNtop(PLATFORM_AF_INET, v4, text, sizeof text), "10.0.0.1");
  // The text has 8 characters and needs a ninth byte for its NUL, so a buffer of 8 is one short.
  EXPECT_EQ(fallbackInetNtop(PLATFORM_AF_INET, v4, text, 8), nullptr) << "does not fit";
}

TEST(AddressMethodsBeforeInit, RefuseEveryText) {
  // With both pointers null, the method has to report an invalid address instead of calling
  // through them.
  testClearConversions();
  FakeJni fake;
  EXPECT_EQ(KQ_ENTRY(ipv4Trim)(fake.env(), fake.cls(), fake.string("127.0.0.1")), nullptr);
  EXPECT_EQ(fake.pendingMessage(), "IPv4 addr is invalid.");
  testInstallSystemConversions();
  EXPECT_JNI_CLEAN(fake);
}

TEST(AddressMethodsFailures, NullAndVmFailures) {
  testInstallSystemConversions();
  FakeJni fake;
  EXPECT_EQ(KQ_ENTRY(ipv4Trim)(fake.env(), fake.cls(), nullptr), nullptr);
  EXPECT_EQ(KQ_ENTRY(ipv6Trim)(fake.env(), fake.cls(), nullptr), nullptr);
  // A null text yields null without an exception, unlike an empty one, which raises
  // UnknownHostException.
  EXPECT_FALSE(fake.pending());
  using F = FakeJni::Fetch;
  // The two kinds fail at opposite ends of the method: reading the argument and creating the
  // result. The fake's own string() does not pass through shouldFail, so building the argument
  // uses up no count.
  for (F kind : {F::StringChars, F::NewStringUTF}) {
    forEachFailure(
        kind, [](FakeJni& f) { KQ_ENTRY(ipv6Trim)
                               (f.env(), f.cls(), f.string("::1")); },
        [](FakeJni& f, int) {
          // Only the VM's own error: nothing of the library's on top.
          EXPECT_EQ(f.pendingMessage(), "fake VM out of memory");
          EXPECT_JNI_CLEAN(f);
        });
  }
}

TEST(Init, InstallsBothConversionsAndMayRunTwice) {
  // Starting from null pointers proves that init installs them; the second pass runs it with the
  // pointers already set.
  testClearConversions();
  for (int i = 0; i < 2; ++i) {
    FakeJni fake;
    KQ_ENTRY(init)(fake.env(), fake.cls());
    EXPECT_FALSE(fake.pending());
    // Both conversions are in place: each trim needs text to binary and back.
    jstring v4 = KQ_ENTRY(ipv4Trim)(fake.env(), fake.cls(), fake.string("10.0.0.1"));
    jstring v6 = KQ_ENTRY(ipv6Trim)(fake.env(), fake.cls(), fake.string("FE80::0001"));
    ASSERT_NE(v4, nullptr);
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(fake.text(v4), "10.0.0.1");
    EXPECT_EQ(fake.text(v6), "fe80::1");
    EXPECT_JNI_CLEAN(fake);
  }
}

TEST(ThrowJavaException, RaisesTheNamedClass) {
  FakeJni fake;
  throwJavaException(fake.env(), CONFIG_READ_EXCEPTION, "transaction failed, aborting\n");
  EXPECT_EQ(fake.pendingClass(), "de/norbix/kqcommon/tools/KQControllerConfigReadException");
  EXPECT_EQ(fake.pendingMessage(), "transaction failed, aborting\n");
  EXPECT_JNI_CLEAN(fake);
}

TEST(ThrowJavaException, MissingClassLeavesTheVmErrorPending) {
  FakeJni fake;
  fake.missingClasses.insert("de/norbix/Missing");
  throwJavaException(fake.env(), "de/norbix/Missing", "text");
  EXPECT_EQ(fake.pendingClass(), "java/lang/NoClassDefFoundError");
  // A ThrowNew after the failed lookup would have no class to work on and would run with an
  // exception pending.
  EXPECT_EQ(fake.calls("ThrowNew"), 0);
  EXPECT_JNI_CLEAN(fake);
}

TEST(ThrowJavaException, APendingExceptionStands) {
  FakeJni fake;
  throwJavaException(fake.env(), OUT_OF_MEMORY_ERROR, "first");
  throwJavaException(fake.env(), NUMBER_FORMAT_EXCEPTION, "second");
  EXPECT_EQ(fake.pendingMessage(), "first");
  // One lookup for two throws shows that the second returned before FindClass, which the fake
  // would flag while the first exception is pending.
  EXPECT_EQ(fake.calls("FindClass"), 1);
  EXPECT_JNI_CLEAN(fake);
}

}  // namespace
