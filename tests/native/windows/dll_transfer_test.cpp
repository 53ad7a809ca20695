// File transfers through the built DLL against the simulated controller (kqtool simulate),
// which scripts/lib/test-windows.sh starts on loopback inside a private network namespace:
// KQ_SIM_DIR is the folder of the one on 127.0.0.1 and ::1 (512-byte blocks), KQ_SIM_LARGE_DIR
// that of the one on 127.0.0.2 (16380-byte blocks). Without them these tests are skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "entry_points.h"
#include "fakejni/fake_jni.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes controllerFile(const std::string& dir, const std::string& name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "no " << name << " on the simulated controller";
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string simDir(const char* variable) {
  const char* dir = std::getenv(variable);
  return dir != nullptr ? dir : "";
}

struct Transport {
  const char* name;
  bool stftp;
  bool ipv6;
  bool largeBlocks;
  bool encrypted;
  const char* host;
};

// Sends `data`, checks what the controller stored, and reads it back.
void roundTrip(const Transport& t, const std::string& dir, const std::string& file, const Bytes& data) {
  SCOPED_TRACE(std::string(t.name) + " " + file + ", " + std::to_string(data.size()) + " bytes");
  // A missing export fails this transport alone rather than stopping the suite.
  for (const char* method : {t.stftp ? "stftpSend" : "tftpSend", t.stftp ? "stftpRecv" : "tftpRecv"}) {
    ASSERT_TRUE(kqDllExports(method)) << kqDllExportName(method) << " is not exported";
  }
  {
    FakeJni fake;
    // An encrypted send may encrypt the array in place: it gets a copy.
    jbyteArray array = fake.byteArray(data);
    if (t.stftp) {
      KQ_ENTRY(stftpSend)
      (fake.env(), fake.cls(), t.ipv6, t.largeBlocks, t.encrypted, fake.string(t.host), fake.string(file), array);
    } else {
      KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), fake.string(t.host), fake.string(file), array);
    }
    ASSERT_FALSE(fake.pending()) << fake.pendingClass() << ": " << fake.pendingMessage();
    EXPECT_JNI_CLEAN(fake);
  }
  EXPECT_EQ(controllerFile(dir, file), data);
  FakeJni fake;
  jbyteArray back = t.stftp ? KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), t.ipv6, t.largeBlocks, t.encrypted,
                                                  fake.string(t.host), fake.string(file))
                            : KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), fake.string(t.host), fake.string(file));
  ASSERT_FALSE(fake.pending()) << fake.pendingClass() << ": " << fake.pendingMessage();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(fake.bytes(back), data);
  EXPECT_JNI_CLEAN(fake);
}

class DllTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    small_ = simDir("KQ_SIM_DIR");
    large_ = simDir("KQ_SIM_LARGE_DIR");
    if (small_.empty() || large_.empty())
      GTEST_SKIP() << "no simulated controller (scripts/lib/test-windows.sh starts one)";
  }
  std::string small_, large_;
};

TEST_F(DllTransfers, RoundTripsOverEveryTransport) {
  const Transport transports[] = {
      {"TFTP", false, false, false, false, "127.0.0.1"},
      {"STFTP", true, false, false, false, "127.0.0.1"},
      {"STFTP encrypted", true, false, false, true, "127.0.0.1"},
      {"STFTP IPv6 encrypted", true, true, false, true, "::1"},
      {"STFTP large blocks", true, false, true, false, "127.0.0.2"},
      {"STFTP large blocks encrypted", true, false, true, true, "127.0.0.2"},
  };
  // Sizes around the block boundaries: an empty file, one exact block (an empty block ends
  // it), several blocks and a short one.
  unsigned seed = 1;
  for (const Transport& t : transports) {
    const size_t block = t.largeBlocks ? 16380 : 512;
    for (size_t size : {size_t{0}, block, 3 * block + 17}) {
      const std::string file = "dll-" + std::to_string(seed) + ".bin";
      roundTrip(t, t.largeBlocks ? large_ : small_, file, randomBytes(size, seed++));
    }
  }
}

TEST_F(DllTransfers, TheControllersErrorReachesJava) {
  for (bool stftp : {false, true}) {
    ASSERT_TRUE(kqDllExports(stftp ? "stftpRecv" : "tftpRecv")) << "not exported";
    FakeJni fake;
    jbyteArray got =
        stftp ? KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), false, false, false, fake.string("127.0.0.1"),
                                    fake.string("no-such-file.bin"))
              : KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), fake.string("127.0.0.1"), fake.string("no-such-file.bin"));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(fake.pendingClass(), "de/norbix/kqcommon/tools/KQControllerConfigReadException") << stftp;
    EXPECT_FALSE(fake.pendingMessage().empty());
    EXPECT_JNI_CLEAN(fake);
  }
}

// Connection set-up failures need no controller: a host text that is no address, and a host
// where nobody listens (127.0.0.3 is not served).
TEST(DllTransferFailures, StftpConnectFailuresAreReadExceptions) {
  struct {
    const char* host;
    bool ipv6;
    const char* message;
  } cases[] = {{"controller.example", false, "connect failed (inet_pton)"},
               {"127.0.0.1", true, "connect failed (inet_pton)"},
               {"127.0.0.3", false, "connect failed"}};
  for (const auto& c : cases) {
    for (bool send : {false, true}) {
      FakeJni fake;
      if (send) {
        KQ_ENTRY(stftpSend)
        (fake.env(), fake.cls(), c.ipv6, false, false, fake.string(c.host), fake.string("f.bin"),
         fake.byteArray(Bytes(10, 1)));
      } else {
        EXPECT_EQ(KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), c.ipv6, false, false, fake.string(c.host),
                                      fake.string("f.bin")),
                  nullptr);
      }
      EXPECT_EQ(fake.pendingClass(), "de/norbix/kqcommon/tools/KQControllerConfigReadException") << c.host;
      EXPECT_EQ(fake.pendingMessage(), c.message) << c.host << (send ? " send" : " recv");
      EXPECT_JNI_CLEAN(fake);
    }
  }
}

}  // namespace
