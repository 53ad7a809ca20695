// stftpRecv and stftpSend through their entry points against a controller on 127.0.0.1:57007 (or
// ::1): arguments, the exception classes, the connection on both families and the resources.
// (The transfers' behaviour is tested on the core, in behaviour/.)
#include "transfer/sockets/stftp_test_support.h"

namespace {

using namespace stftp_test;

TEST_F(StftpEntryPoints, AFileNameThatCannotFitTheRequestIsRefusedBeforeConnecting) {
  // Nothing listens: a name that got as far as connecting fails with "connect failed".
  for (bool large : {false, true}) {
    const size_t longest = (large ? STFTP_LARGE_BLOCK : STFTP_SMALL_BLOCK) - 5;
    for (bool sending : {false, true}) {
      for (size_t length : {longest, longest + 1}) {
        SCOPED_TRACE(testing::Message() << large << sending << length);
        FakeJni fake;
        const std::string name(length, 'n');
        if (sending) {
          send(fake, {large, false}, pattern(10), name);
        } else {
          recv(fake, {large, false}, name);
        }
        // Connecting fails with the read exception both ways; the refusal uses the transfer's own.
        const bool refused = length > longest;
        EXPECT_EQ(fake.pendingClass(), sending && refused ? CONFIG_WRITE_EXCEPTION : CONFIG_READ_EXCEPTION);
        EXPECT_EQ(fake.pendingMessage(), refused ? FILE_NAME_TOO_LONG_MESSAGE : "connect failed");
        EXPECT_JNI_CLEAN(fake);
      }
    }
  }
}

TEST_F(StftpEntryPoints, NullArgumentsReturnAtOnce) {
  FakeJni fake;
  jstring s = fake.string(HOST);
  EXPECT_EQ(KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), 0, 0, 0, nullptr, s), nullptr);
  EXPECT_EQ(KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), 0, 0, 0, s, nullptr), nullptr);
  KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, nullptr, s, fake.byteArray(Bytes{1}));
  KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, s, nullptr, fake.byteArray(Bytes{1}));
  KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, s, s, nullptr);
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

// A fetch that fails leaves the VM's error alone and everything released; the array of the result
// failing leaves the VM's error and no file behind.
TEST_F(StftpEntryPoints, FailedFetchesReleaseEverythingAndRaiseNothingOfTheirOwn) {
  const Bytes file = pattern(700, 11);
  for (auto kind : {FakeJni::Fetch::StringChars, FakeJni::Fetch::ByteElements, FakeJni::Fetch::NewByteArray}) {
    for (bool sending : {false, true}) {
      forEachFailure(
          kind,
          [&](FakeJni& fake) {
            // A controller for the calls that get as far as connecting.
            ScriptedPeer peer(HOST, [&](PeerLink& link) {
              if (sending) {
                std::vector<unsigned> ops;
                collect(link, request(2, "cfg"), 512, &ops);
              } else {
                serve(link, request(1, "cfg"), file, 512, 3);
              }
            });
            if (sending) {
              jbyteArray array = fake.byteArray(file);
              KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, fake.string(HOST), fake.string("cfg"), array);
            } else {
              KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), 0, 0, 0, fake.string(HOST), fake.string("cfg"));
            }
            peer.join();
          },
          [&](FakeJni& fake, int nth) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " " << sending << " " << nth);
            EXPECT_EQ(fake.pendingMessage(), "fake VM out of memory");
            EXPECT_JNI_CLEAN(fake);
          });
    }
  }
}

TEST_F(StftpEntryPoints, ConnectFailuresUseTheReadExceptionBothWays) {
  for (bool sending : {false, true}) {
    FakeJni fake;
    jstring host = fake.string("127.0.0.1%1");
    if (sending) {
      KQ_ENTRY(stftpSend)(fake.env(), fake.cls(), 0, 0, 0, host, fake.string("cfg"), fake.byteArray(Bytes{}));
    } else {
      KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), 0, 0, 0, host, fake.string("cfg"));
    }
    EXPECT_EQ(fake.pendingClass(), CONFIG_READ_EXCEPTION);
    EXPECT_EQ(fake.pendingMessage(), "connect failed (inet_pton)");
    EXPECT_JNI_CLEAN(fake);
  }
}

TEST_F(StftpEntryPoints, IPv6ConnectsToTheSameService) {
  const Bytes file = pattern(1500, 12);
  ScriptedPeer peer("::1", [&](PeerLink& link) { serve(link, request(1, "cfg"), file, 512, 3); });
  FakeJni fake;
  jbyteArray got =
      KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), JNI_TRUE, 0, 0, fake.string("::1%0"), fake.string("cfg"));
  peer.join();
  ASSERT_NE(got, nullptr) << fake.pendingMessage();
  EXPECT_EQ(fake.bytes(got), file);
}

}  // namespace
