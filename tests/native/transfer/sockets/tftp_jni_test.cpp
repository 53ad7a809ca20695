// tftpSend and tftpRecv as Java sees them: arguments checked before anything is fetched, and a
// failure raised with the class of its direction. (The transfers' behaviour is tested on the
// core, in behaviour/; a whole transfer through the entry points in tftp_resources_test.cpp.)
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "transfer/sockets/tftp_peer.h"

namespace {

using namespace tftp_peer;

constexpr const char* WRITE_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigWriteException";
constexpr const char* READ_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigReadException";

TEST(TftpTransfers, NullArgumentsReturnAtOnce) {
  FakeJni fake;
  jstring s = fake.string("127.0.0.1");
  jbyteArray a = fake.byteArray(Bytes{1});
  KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), nullptr, s, a);
  KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), s, nullptr, a);
  KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), s, s, nullptr);
  EXPECT_EQ(KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), nullptr, s), nullptr);
  EXPECT_EQ(KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), s, nullptr), nullptr);
  EXPECT_FALSE(fake.pending());
  EXPECT_EQ(fake.calls("GetStringUTFChars"), 0);
  EXPECT_JNI_CLEAN(fake);
}

TEST(TftpTransfers, NoSocketRaisesSocketCreationFailedWithTheDirectionsClass) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (bool writing : {false, true}) {
    FakeJni fake;
    jstring host = fake.string("127.0.0.1");
    jstring name = fake.string("cfg.bin");
    jbyteArray contents = fake.byteArray(Bytes{1, 2});
    // No descriptor left: the lowest free one is the limit.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    jbyteArray out = nullptr;
    if (writing) {
      KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), host, name, contents);
    } else {
      out = KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), host, name);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fake.pendingClass(), writing ? WRITE_EXCEPTION : READ_EXCEPTION);
    EXPECT_EQ(fake.pendingMessage(), "Socket Creation failed");
    EXPECT_JNI_CLEAN(fake);
  }
}

}  // namespace
