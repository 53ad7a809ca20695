// What tftpSend and tftpRecv hold: every fetch released on every failure path, and no socket
// left open after many transfers that succeeded and failed.
#include <gtest/gtest.h>

#include <dirent.h>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "transfer/tftp_peer.h"

namespace {

using namespace tftp_peer;
using F = FakeJni::Fetch;

// The count includes the "." and ".." entries and the descriptor opendir itself holds. That
// surplus is the same in each call, so only the difference between two counts means anything. A
// failure gives -1, which the caller's check for a count above 0 catches.
int openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

// Three blocks: 512, 512 and 276 bytes.
const Bytes SERVED = pattern(1300, 21);

TEST(TftpResources, EveryFailurePointReleasesWhatItHolds) {
  Server server(SERVED);
  ASSERT_TRUE(server.listening());
  // A failing fetch is tried both with an OutOfMemoryError left pending and with a bare null
  // result.
  for (bool vmRaises : {true, false}) {
    for (F kind : {F::StringChars, F::ByteElements, F::NewByteArray}) {
      for (bool writing : {false, true}) {
        bool resultFetched = false;
        forEachFailure(
            kind,
            [&](FakeJni& fake) {
              fake.vmRaisesOnFailure = vmRaises;
              jstring host = fake.string("127.0.0.1");
              jstring name = fake.string("cfg.bin");
              if (writing) {
                KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), host, name, fake.byteArray(SERVED));
              } else {
                jbyteArray out = KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), host, name);
                // The run in which no failure was injected has to succeed in full; otherwise a
                // call that fails for some other reason would pass unnoticed.
                if (fake.injectedFailureHappened()) {
                  EXPECT_EQ(out, nullptr);
                } else {
                  ASSERT_NE(out, nullptr) << fake.pendingMessage();
                  EXPECT_EQ(fake.bytes(out), SERVED);
                }
              }
              if (!fake.injectedFailureHappened()) {
                EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
                EXPECT_JNI_CLEAN(fake);
              }
            },
            [&](FakeJni& fake, int nth) {
              SCOPED_TRACE(::testing::Message() << (writing ? "tftpSend" : "tftpRecv") << " failure " << nth
                                                << " of kind " << static_cast<int>(kind));
              // The VM's own error stands, or nothing at all: the library adds none of its own.
              if (vmRaises) {
                EXPECT_EQ(fake.pendingClass(), "java/lang/OutOfMemoryError");
              } else {
                EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
              }
              // Only a read builds a result array, and a failing StringChars fetch says nothing
              // about it, so just the other two kinds count as having reached it.
              if (kind != F::StringChars && !writing) resultFetched = true;
              EXPECT_JNI_CLEAN(fake);
            });
        if (kind != F::StringChars && !writing) {
          EXPECT_TRUE(resultFetched) << "the result array's failure points were reached";
        }
      }
    }
  }
}

TEST(TftpResources, NoDescriptorLeftAfterAThousandTransfers) {
  const int before = openDescriptors();
  ASSERT_GT(before, 0);
  {
    // The inner scope destroys the server and the fake before the second count, so that
    // descriptors of their own cannot be taken for a leak.
    Server server(SERVED);
    ASSERT_TRUE(server.listening());
    FakeJni fake;
    jstring host = fake.string("127.0.0.1");
    jstring name = fake.string("cfg.bin");
    jstring missing = fake.string("missing");
    // 600 bytes is above the 507 that fit into a request, so this send fails on its name.
    jstring tooLong = fake.string(std::string(600, 'x'));
    jbyteArray contents = fake.byteArray(pattern(700));
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
      // Each case gets 250 of the 1000 turns. Cases 2 and 3 raise, which makes the 500 failures
      // expected below.
      switch (i % 4) {
        case 0:
          ASSERT_NE(KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), host, name), nullptr) << fake.pendingMessage();
          break;
        case 1:
          KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), host, name, contents);
          ASSERT_FALSE(fake.pending()) << fake.pendingMessage();
          break;
        case 2:
          ASSERT_EQ(KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), host, missing), nullptr);
          ASSERT_EQ(fake.pendingMessage(), "File not found");
          break;
        case 3:
          KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), host, tooLong, contents);
          ASSERT_TRUE(fake.pending());
          break;
      }
      if (fake.pending()) {
        ++failures;
        // Without this the exception would still be pending in the next call and spoil the checks
        // of the succeeding cases.
        fake.clearException();
      }
    }
    EXPECT_EQ(failures, 500);
    EXPECT_JNI_CLEAN(fake);
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
