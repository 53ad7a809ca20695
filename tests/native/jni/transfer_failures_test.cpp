// A transfer's failure at the edge to Java: the exception made with the kind's constant and the
// controller's code where the classes have that constructor, and exactly the message-only
// exception of before (with every failed lookup's error cleared) where they do not; the kinds'
// names; the words of a connect's reason, made from its code.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "jni/java_exceptions.h"
#include "jni/transfer_failures.h"

namespace {

TEST(ConnectReasonText, TheWordsOfEachReasonAndTheTimeNothingAnswered) {
  struct Case {
    ConnectFailure failure;
    uint64_t waited;
    std::string text;
  };
#if defined(_WIN32)
  const std::string other = "failed";
#else
  const std::string other = "error 71";
#endif
  const std::vector<Case> cases = {
      {{ConnectReason::Refused, 111}, 0, "connection refused"},
      {{ConnectReason::NoRoute, 113}, 0, "no route to host"},
      {{ConnectReason::NetworkUnreachable, 101}, 0, "network is unreachable"},
      {{ConnectReason::Reset, 104}, 0, "connection reset"},
      {{ConnectReason::AddressNotAvailable, 99}, 0, "address not available"},
      {{ConnectReason::NotPermitted, 1}, 0, "not permitted"},
      {{ConnectReason::Other, 71}, 0, other},
      {{ConnectReason::NoAnswer, 110}, 0, "no answer within 0 ms"},
      {{ConnectReason::NoAnswer, 110}, 187, "no answer within 187 ms"},
      {{ConnectReason::NoAnswer, 0}, 483, "no answer within 483 ms"},
      {{ConnectReason::NoAnswer, 0}, 999, "no answer within 999 ms"},
      {{ConnectReason::NoAnswer, 0}, 1000, "no answer within 1 s"},
      {{ConnectReason::NoAnswer, 0}, 1499, "no answer within 1 s"},
      {{ConnectReason::NoAnswer, 0}, 1500, "no answer within 2 s"},
      {{ConnectReason::NoAnswer, 110}, 60000, "no answer within 60 s"},
      {{ConnectReason::NoAnswer, 110}, 127300, "no answer within 127 s"},
  };
  for (const Case& c : cases) {
    char text[CONNECT_REASON_TEXT_CAPACITY] = {'x'};
    EXPECT_TRUE(connectReasonText(c.failure, c.waited, text));
    EXPECT_EQ(std::string(text), c.text);
  }
  char text[CONNECT_REASON_TEXT_CAPACITY] = {'x'};
  EXPECT_FALSE(connectReasonText(ConnectFailure{}, 500, text)) << "no reason, no words";
  EXPECT_STREQ(text, "");
}

TEST(FailureKindNames, EachKindHasItsOwnConstantAndNoneHasNone) {
  EXPECT_EQ(failureKindName(FailureKind::None), nullptr);
  std::set<std::string> names;
  for (int k = static_cast<int>(FailureKind::Cancelled); k <= static_cast<int>(FailureKind::OutOfMemory); ++k) {
    const char* name = failureKindName(static_cast<FailureKind>(k));
    ASSERT_NE(name, nullptr) << k;
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
  }
  EXPECT_EQ(names.size(), 14u);
  EXPECT_STREQ(failureKindName(FailureKind::ControllerError), "CONTROLLER_ERROR");
  EXPECT_STREQ(failureKindName(FailureKind::ConnectRefused), "CONNECT_REFUSED");
}

// What a row makes of the fake VM before the throw, and what it expects after.
struct ThrowCase {
  const char* name;
  void (*arrange)(FakeJni&);
  std::string kind;                    // the constant the exception was made with; "" for ThrowNew
  int code;                            // its code (-1 for ThrowNew)
  std::vector<std::string> cleared;    // the lookups' errors, cleared
};

TEST(ThrowTransferException, WithTheKindWhereTheClassesHaveItAndAsBeforeWhereTheyDoNot) {
  const std::vector<ThrowCase> cases = {
      {"the library's own classes", [](FakeJni&) {}, "CONTROLLER_ERROR", 5, {}},
      {"a copy with the message's constructor only",
       [](FakeJni& f) { f.messageOnlyClasses.insert(CONFIG_WRITE_EXCEPTION); }, "", -1,
       {"java/lang/NoSuchMethodError"}},
      {"no FailureKind", [](FakeJni& f) { f.missingClasses.insert(FAILURE_KIND_CLASS); }, "", -1,
       {"java/lang/NoClassDefFoundError"}},
      {"a FailureKind without the constant", [](FakeJni& f) { f.missingFields.insert("CONTROLLER_ERROR"); }, "", -1,
       {"java/lang/NoSuchFieldError"}},
      {"a FailureKind that fails to initialise", [](FakeJni& f) { f.staticFieldThrows = true; }, "", -1,
       {"java/lang/ExceptionInInitializerError"}},
      {"a constructor that throws", [](FakeJni& f) { f.constructorThrows = true; }, "", -1,
       {"java/lang/IllegalStateException"}},
  };
  const std::string message = "transaction failed, aborting\n";
  for (const ThrowCase& c : cases) {
    FakeJni fake;
    c.arrange(fake);
    throwTransferException(fake.env(), CONFIG_WRITE_EXCEPTION, message.c_str(), "CONTROLLER_ERROR", 5);
    EXPECT_TRUE(fake.pending()) << c.name;
    EXPECT_EQ(fake.pendingClass(), CONFIG_WRITE_EXCEPTION) << c.name;
    EXPECT_EQ(fake.pendingMessage(), message) << c.name;
    EXPECT_EQ(fake.pendingKind(), c.kind) << c.name;
    EXPECT_EQ(fake.pendingCode(), c.code) << c.name;
    EXPECT_EQ(fake.cleared, c.cleared) << c.name;
    EXPECT_EQ(fake.calls("ThrowNew"), c.kind.empty() ? 1 : 0) << c.name;
    EXPECT_JNI_CLEAN(fake);
  }
}

TEST(ThrowTransferException, TheVmsOwnErrorsStand) {
  {
    FakeJni fake;  // the exception's class cannot be found
    fake.missingClasses.insert(CONFIG_READ_EXCEPTION);
    throwTransferException(fake.env(), CONFIG_READ_EXCEPTION, "connect failed", "CONNECT_REFUSED", -1);
    EXPECT_EQ(fake.pendingClass(), "java/lang/NoClassDefFoundError");
    EXPECT_TRUE(fake.cleared.empty());
    EXPECT_JNI_CLEAN(fake);
  }
  {
    FakeJni fake;  // the message's string cannot be made
    fake.failNth(FakeJni::Fetch::NewStringUTF, 1);
    throwTransferException(fake.env(), CONFIG_READ_EXCEPTION, "connect failed", "CONNECT_REFUSED", -1);
    EXPECT_EQ(fake.pendingClass(), "java/lang/OutOfMemoryError");
    EXPECT_JNI_CLEAN(fake);
  }
  {
    FakeJni fake;  // an exception pending already stays, and nothing is called over it
    fake.missingClasses.insert("x/Missing");
    throwJavaException(fake.env(), "x/Missing", "m");
    throwTransferException(fake.env(), CONFIG_READ_EXCEPTION, "connect failed", "CONNECT_REFUSED", -1);
    EXPECT_EQ(fake.pendingClass(), "java/lang/NoClassDefFoundError");
    EXPECT_EQ(fake.calls("FindClass"), 1);
    EXPECT_JNI_CLEAN(fake);
  }
}

// Through the entry points: a host that is no address fails before any packet, for both STFTP
// methods, as the read exception with its kind; with a message-only copy, as before.
TEST(TransferEntryPointFailures, CarryTheirKindThroughTheEntryPoints) {
  testInstallSystemConversions();
  for (bool messageOnly : {false, true}) {
    for (bool sending : {false, true}) {
      FakeJni fake;
      if (messageOnly) fake.messageOnlyClasses.insert(CONFIG_READ_EXCEPTION);
      jstring host = fake.string("controller.example");
      jstring name = fake.string("cfg");
      if (sending) {
        KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, host, name, fake.byteArray(std::string("data")));
      } else {
        EXPECT_EQ(KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), 0, 0, 0, host, name), nullptr);
      }
      EXPECT_EQ(fake.pendingClass(), CONFIG_READ_EXCEPTION);
      EXPECT_EQ(fake.pendingMessage(), "connect failed (inet_pton)");
      EXPECT_EQ(fake.pendingKind(), messageOnly ? "" : "BAD_ADDRESS");
      EXPECT_EQ(fake.pendingCode(), -1);
      EXPECT_JNI_CLEAN(fake);
    }
  }
  // A file name too long: the write exception of a send.
  FakeJni fake;
  KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, fake.string("127.0.0.1"), fake.string(std::string(600, 'n')),
                      fake.byteArray(std::string("data")));
  EXPECT_EQ(fake.pendingClass(), CONFIG_WRITE_EXCEPTION);
  EXPECT_EQ(fake.pendingKind(), "NAME_TOO_LONG");
  EXPECT_JNI_CLEAN(fake);
}

}  // namespace
