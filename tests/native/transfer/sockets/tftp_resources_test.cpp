// What tftpSend and tftpRecv hold: every fetch released on every failure path, and no socket
// left open after many transfers that succeeded and failed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#include <cstdlib>
#include <fstream>
#include <string>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "transfer/sockets/tftp_peer.h"

namespace {

using namespace tftp_peer;
using F = FakeJni::Fetch;

int openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

const Bytes SERVED = pattern(1300, 21);

TEST(TftpResources, EveryFailurePointReleasesWhatItHolds) {
  Server server(SERVED);
  ASSERT_TRUE(server.listening());
  for (bool vmRaises : {true, false}) {
    for (F kind : {F::StringChars, F::NewByteArray}) {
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
    Server server(SERVED);
    ASSERT_TRUE(server.listening());
    FakeJni fake;
    jstring host = fake.string("127.0.0.1");
    jstring name = fake.string("cfg.bin");
    jstring missing = fake.string("missing");
    jstring tooLong = fake.string(std::string(600, 'x'));
    jbyteArray contents = fake.byteArray(pattern(700));
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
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
        fake.clearException();
      }
    }
    EXPECT_EQ(failures, 500);
    EXPECT_JNI_CLEAN(fake);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// ---- A received file that cannot grow ----
//
// The heap's failure is real: a fresh copy of this binary runs the read below under an
// address-space limit (a fresh process, so that no free heap left by earlier tests can absorb
// the growth), while this process plays the controller and serves blocks until it falls silent.

#if defined(__SANITIZE_ADDRESS__)
#define KQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KQ_UNDER_ASAN 1
#endif
#endif

constexpr const char* GROWTH_CHILD_VARIABLE = "KQ_TFTP_GROWTH_CHILD";
constexpr const char* GROWTH_CHILD_TEST = "TftpGrowthChild.DISABLED_ReadUnderAnAddressSpaceLimit";
// Room the child leaves itself: the file's buffer may reach 16 MiB, but not double to 32 MiB;
// and 20 MiB are free again afterwards only if those 16 MiB were given back.
constexpr size_t GROWTH_HEADROOM = 24u << 20;
constexpr size_t AFTERWARDS = 20u << 20;
constexpr uint32_t GROWTH_BLOCKS_AT_LEAST = (16u << 20) / 512;

size_t virtualSizeBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

TEST(TftpGrowthChild, DISABLED_ReadUnderAnAddressSpaceLimit) {
  if (std::getenv(GROWTH_CHILD_VARIABLE) == nullptr) GTEST_SKIP() << "run by FileThatCannotGrow...";
  FakeJni fake;
  jstring host = fake.string("127.0.0.1");
  jstring name = fake.string("grow");
  const size_t size = virtualSizeBytes();
  ASSERT_GT(size, 0u);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(size + GROWTH_HEADROOM);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  jbyteArray out = KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), host, name);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(fake.pendingClass(), "java/lang/OutOfMemoryError");
  EXPECT_EQ(fake.pendingMessage(), "Out of memory");
  EXPECT_JNI_CLEAN(fake);
  void* room = std::malloc(AFTERWARDS);
  EXPECT_NE(room, nullptr) << "the file's buffer was not freed";
  std::free(room);
}

TEST(TftpResources, AFileThatCannotGrowRaisesOutOfMemoryAndIsFreed) {
#if defined(KQ_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves the address space an allocation failure needs";
#else
  // Valgrind's own mappings do not fit under the limit; the rest of the suite covers memory there.
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind's mappings do not fit an address-space limit";
  Endpoint listen("127.0.0.1", 69);
  ASSERT_TRUE(listen.bound());
  std::string filter = std::string("--gtest_filter=") + GROWTH_CHILD_TEST;
  std::string disabled = "--gtest_also_run_disabled_tests";
  // The binary's own path: under valgrind, /proc/self/exe itself names the tool.
  char path[4096];
  const ssize_t pathLength = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(pathLength, 0);
  std::string self(path, static_cast<size_t>(pathLength));
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  std::vector<std::string> environment = {std::string(GROWTH_CHILD_VARIABLE) + "=1"};
  std::vector<char*> envp = {environment[0].data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  std::optional<Datagram> req = listen.receive();
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->bytes, request(1, "grow"));
  Endpoint transfer;
  const Bytes payload = pattern(512, 3);
  uint32_t acknowledged = 0;
  int status = -1;
  bool exited = false;
  // Serve until the child falls silent and has exited; bounded by blocks and by waiting.
  for (uint32_t i = 1; i <= 4 * GROWTH_BLOCKS_AT_LEAST && !exited; ++i) {
    transfer.sendTo(data(static_cast<uint16_t>(i), payload), req->from);
    std::optional<Datagram> answer;
    for (int wait = 0; wait < 50 && !answer && !exited; ++wait) {
      answer = transfer.receive(200);
      if (!answer) exited = waitpid(child, &status, WNOHANG) == child;
    }
    if (!answer) break;
    ASSERT_EQ(answer->bytes, ack(static_cast<uint16_t>(i)));
    acknowledged = i;
  }
  if (!exited) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed: status " << status;
  EXPECT_GE(acknowledged, GROWTH_BLOCKS_AT_LEAST) << "the limit left less room than planned";
  EXPECT_TRUE(transfer.receive(SILENCE_WAIT_MS) == std::nullopt) << "no ERROR goes to the controller";
#endif
}

}  // namespace
