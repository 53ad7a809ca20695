// init of the built DLL against a system that lacks parts of WinSock: the harness patches the
// DLL's imports for one call (see dll_entry_points.h). Which conversions are installed shows in
// what they accept: WSAStringToAddressA, behind the fallbacks, takes a port after the address,
// inet_pton does not.
#include <gtest/gtest.h>

#include <string>

#include "entry_points.h"
#include "fakejni/fake_jni.h"

namespace {

std::string trim4(const char* text) {
  FakeJni fake;
  jstring out = KQ_ENTRY(ipv4Trim)(fake.env(), fake.cls(), fake.string(text));
  EXPECT_JNI_CLEAN(fake);
  return out != nullptr ? fake.text(out) : "<" + fake.pendingMessage() + ">";
}

std::string trim6(const char* text) {
  FakeJni fake;
  jstring out = KQ_ENTRY(ipv6Trim)(fake.env(), fake.cls(), fake.string(text));
  EXPECT_JNI_CLEAN(fake);
  return out != nullptr ? fake.text(out) : "<" + fake.pendingMessage() + ">";
}

bool fallbacksInstalled() {
  const std::string v4 = trim4("127.0.0.1:69");
  const std::string v6 = trim6("[::1]:69");
  EXPECT_EQ(v4 == "127.0.0.1", v6 == "::1") << "one conversion from the system, one fallback";
  return v4 == "127.0.0.1";
}

class DllInit : public ::testing::Test {
 protected:
  void TearDown() override { testInstallSystemConversions(); }
  int initWith(InitSystem system) {
    FakeJni fake;
    int reached = kqDllInitWith(system, fake.env(), fake.cls());
    EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
    EXPECT_JNI_CLEAN(fake);
    return reached;
  }
};

TEST_F(DllInit, ExportNamesAreTheVmsNames) {
#if defined(_WIN64)
  EXPECT_STREQ(kqDllExportName("init"), "Java_de_norbix_kqcommon_tools_KQControllerTools_init");
#else
  EXPECT_STREQ(kqDllExportName("init"), "_Java_de_norbix_kqcommon_tools_KQControllerTools_init@8");
  EXPECT_STREQ(kqDllExportName("stftpSend"), "_Java_de_norbix_kqcommon_tools_KQControllerTools_stftpSend@32");
#endif
}

TEST_F(DllInit, SystemConversionsWhereWinSockHasThem) {
  initWith(InitSystem::Normal);
  EXPECT_FALSE(fallbacksInstalled());
  EXPECT_EQ(trim4("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(trim6("2001:0DB8:0000:0000:0000:0000:0000:0001"), "2001:db8::1");
}

TEST_F(DllInit, FallbacksWhereWinSockLacksBothNames) {
  EXPECT_EQ(initWith(InitSystem::NoAddressConversions), 2) << "both names looked up";
  EXPECT_TRUE(fallbacksInstalled());
  // The fallbacks give the same normal forms.
  EXPECT_EQ(trim4("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(trim6("2001:0DB8:0000:0000:0000:0000:0000:0001"), "2001:db8::1");
  EXPECT_EQ(trim4("256.1.1.1"), "<IPv4 addr is invalid.>");
  EXPECT_EQ(trim6("1::2::3"), "<IPv6 addr is invalid.>");
  // A further init with the names present goes back to the system's.
  initWith(InitSystem::Normal);
  EXPECT_FALSE(fallbacksInstalled());
}

TEST_F(DllInit, AMissingModuleKeepsWhatWasInstalled) {
  initWith(InitSystem::NoAddressConversions);
  EXPECT_EQ(initWith(InitSystem::NoWinSockModule), 1);
  EXPECT_TRUE(fallbacksInstalled()) << "kept from the init before";
  initWith(InitSystem::Normal);
  EXPECT_EQ(initWith(InitSystem::NoWinSockModule), 1);
  EXPECT_FALSE(fallbacksInstalled()) << "kept from the init before";
  // On a first init without the module, the fallbacks fill both places.
  testClearConversions();
  EXPECT_EQ(initWith(InitSystem::NoWinSockModule), 1);
  EXPECT_TRUE(fallbacksInstalled());
}

TEST_F(DllInit, FailedWinSockStartupIsReportedAndConversionsAreStillSet) {
  testClearConversions();
  FakeJni fake;
  EXPECT_EQ(kqDllInitWith(InitSystem::WinSockStartupFails, fake.env(), fake.cls()), 1);
  EXPECT_EQ(fake.pendingClass(), "java/lang/Exception");
  EXPECT_EQ(fake.pendingMessage(), "Could not initialize WinSock library.");
  EXPECT_JNI_CLEAN(fake);
  EXPECT_FALSE(fallbacksInstalled());
  EXPECT_EQ(trim6("::1"), "::1");
}

}  // namespace
