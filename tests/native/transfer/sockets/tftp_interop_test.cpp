// tftpSend and tftpRecv against a TFTP server nobody here wrote: Debian's tftpd-hpa, started
// on 127.0.0.2:69 inside the test's network namespace with a scratch directory of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "transfer/sockets/tftp_peer.h"

// Runs one server process for the whole suite and uses its scratch directory to check transfers
// from the other side. The read test puts a file there and fetches it with tftpRecv; the write
// test sends with tftpSend and reads the stored file from disk. SetUpTestSuite leaves the process
// and directory in the static pid_ and dir_, SetUp checks the process and its port before each
// test, and TearDownTestSuite stops the one and deletes the other.
extern char** environ;

namespace {

using namespace tftp_peer;
namespace fs = std::filesystem;

constexpr const char* TFTPD = "/usr/sbin/in.tftpd";
constexpr const char* SERVER_ADDRESS = "127.0.0.2";

// True once something holds 127.0.0.2:69: our own bind then fails.
bool portTaken() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(69);
  inet_pton(AF_INET, SERVER_ADDRESS, &a.sin_addr);
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return taken;
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  // The stream's destructor flushes and closes the file on return, so a request sent afterwards
  // finds it whole.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TftpdHpa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The early returns in this method report nothing themselves: pid_ stays or goes back to -1,
    // and SetUp turns that into a skip when the program is absent and a failure otherwise.
    if (access(TFTPD, X_OK) != 0) return;
    char scratch[] = "/tmp/kq-tftpd-XXXXXX";
    if (mkdtemp(scratch) == nullptr) return;
    dir_ = scratch;
    chmod(scratch, 0777);
    // In the foreground, on the second loopback address (tftpd refuses to bind the only one),
    // chrooted to the directory, allowed to create files, running as ourselves.
    const passwd* me = getpwuid(geteuid());
    std::string user = me != nullptr ? me->pw_name : "root";
    std::string address = std::string(SERVER_ADDRESS) + ":69";
    std::vector<std::string> args = {TFTPD,    "-L", "--address", address, "--secure", "--create",
                                     "--user", user, "--umask",   "000",   dir_};
    std::vector<char*> argv;
    // argv only points into the strings of args, so args must stay alive and unchanged until
    // posix_spawn has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, TFTPD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!portTaken() && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG this gives 0 while the server runs and its pid once it has exited and been
      // reaped. The pid may then be reused, so it is forgotten to keep the teardown from
      // signalling a stranger.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // it exited: the reason is on its standard error
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static void TearDownTestSuite() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting reaps the server and makes sure it has ended before its directory is removed.
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  void SetUp() override {
    if (access(TFTPD, X_OK) != 0) GTEST_SKIP() << TFTPD << " is not installed";
    ASSERT_GT(pid_, 0) << "tftpd did not start";
    ASSERT_TRUE(portTaken()) << "tftpd is not listening";
  }

  static inline pid_t pid_ = -1;
  static inline std::string dir_;
};

// Sizes around the block boundaries, and one past 65535 blocks.
const size_t SIZES[] = {0, 1, 511, 512, 513, 1024, 100000, 65536u * 512 + 700};

TEST_F(TftpdHpa, ReadsWhatItServes) {
  // A size that divides by 512 ends with an empty block, so 512 takes two blocks. The largest is
  // 65537 full blocks and one of 188 bytes, 65538 in all, which takes the 16-bit block number past
  // its end.
  for (size_t size : SIZES) {
    SCOPED_TRACE(size);
    const std::string name = "served-" + std::to_string(size);
    const Bytes contents = pattern(size, static_cast<uint32_t>(size));
    writeFile(fs::path(dir_) / name, contents);
    FakeJni fake;
    jbyteArray out = KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), fake.string(SERVER_ADDRESS), fake.string(name));
    ASSERT_NE(out, nullptr) << fake.pendingMessage();
    EXPECT_TRUE(fake.bytes(out) == contents);
    EXPECT_JNI_CLEAN(fake);
  }
}

TEST_F(TftpdHpa, StoresWhatIsWritten) {
  for (size_t size : SIZES) {
    SCOPED_TRACE(size);
    const std::string name = "written-" + std::to_string(size);
    const Bytes contents = pattern(size, static_cast<uint32_t>(size) + 7);
    FakeJni fake;
    KQ_ENTRY(tftpSend)
    (fake.env(), fake.cls(), fake.string(SERVER_ADDRESS), fake.string(name), fake.byteArray(contents));
    ASSERT_FALSE(fake.pending()) << fake.pendingMessage();
    EXPECT_JNI_CLEAN(fake);
    // The server wrote every block before acknowledging it; its file may close a moment later.
    const fs::path path = fs::path(dir_) / name;
    Bytes stored;
    // Looks up to 100 times, 10 ms apart, so for about a second; if the size never matches, the
    // comparison below fails with the last size seen.
    for (int i = 0; i < 100; ++i) {
      stored = readFile(path);
      if (stored.size() == contents.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stored == contents) << "stored " << stored.size() << " bytes";
  }
}

TEST_F(TftpdHpa, AMissingFileRaisesTheServersText) {
  FakeJni fake;
  // The other tests create only names starting with served- or written-, so this one is missing in
  // whatever order they run.
  jbyteArray out = KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), fake.string(SERVER_ADDRESS), fake.string("absent"));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(fake.pendingClass(), "de/norbix/kqcommon/tools/KQControllerConfigReadException");
  EXPECT_EQ(fake.pendingMessage(), "File not found");
  EXPECT_JNI_CLEAN(fake);
}

}  // namespace
