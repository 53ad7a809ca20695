#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <sys/socket.h>

#include <climits>

#include "fakejni/fake_jni.h"
#include "platform/address_conversions.h"
#include "transfer/sockets/scripted_peer.h"
#include "transfer/stftp_transport.h"

namespace {

struct ScopeCase {
  const char* host;
  bool ok;
  const char* address;
  uint32_t scope;
};

TEST(SplitIpv6Scope, SplitsLikeAReentrantTokenizer) {
  const ScopeCase cases[] = {
      {"fe80::1%12", true, "fe80::1", 12},
      {"fe80::1%12abc", true, "fe80::1", 12},
      {"fe80::1%%12", true, "fe80::1", 12},
      {"fe80::1%eth0", true, "fe80::1", 0},
      {"fe80::1", true, "fe80::1", 0},
      {"fe80::1%3%4", true, "fe80::1", 3},
      {"%fe80::1", true, "fe80::1", 0},
      {"%%fe80::1%%7%", true, "fe80::1", 7},
      {"fe80::1%", true, "fe80::1", 0},
      {"fe80::1% \t9", true, "fe80::1", 9},
      {"fe80::1%+5", true, "fe80::1", 5},
      {"fe80::1%-1", true, "fe80::1", 0xFFFFFFFFu},
      {"fe80::1%99999999999", true, "fe80::1", 0x7FFFFFFFu},
      {"fe80::1%-99999999999", true, "fe80::1", 0x80000000u},
      {"fe80::1%-", true, "fe80::1", 0},
      {"", false, "", 0},
      {"%", false, "", 0},
      {"%%%", false, "", 0},
  };
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.host);
    char address[IPV6_ADDRESS_TEXT_CAPACITY] = "untouched";
    uint32_t scope = 1234;
    EXPECT_EQ(splitIpv6Scope(c.host, address, sizeof address, &scope), c.ok);
    if (c.ok) {
      EXPECT_STREQ(address, c.address);
      EXPECT_EQ(scope, c.scope);
    }
  }
}

TEST(SplitIpv6Scope, AnAddressPartTooLongForTheBufferIsNoAddress) {
  char address[8];
  uint32_t scope = 0;
  EXPECT_TRUE(splitIpv6Scope("1234567%1", address, sizeof address, &scope));
  EXPECT_STREQ(address, "1234567");
  EXPECT_FALSE(splitIpv6Scope("12345678%1", address, sizeof address, &scope));
}

class StftpConnect : public ::testing::Test {
 protected:
  void SetUp() override { installAddressConversions(); }
};

TEST_F(StftpConnect, RefusesTextsThatDoNotConvertBeforeMakingASocket) {
  const int before = openDescriptors();
  struct {
    bool ipv6;
    const char* host;
  } cases[] = {
      {false, "127.0.0.1%1"}, {false, "127.0.0.1:57007"}, {false, "::1"}, {false, ""}, {true, "%%"}, {true, ""},
      {true, "127.0.0.1"},    {true, "fe80::1::2%3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    TransferResult result;
    EXPECT_EQ(stftpConnect(c.ipv6, c.host, &result), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(result.outcome, TransferOutcome::ReadFailure);
    EXPECT_STREQ(result.message, "connect failed (inet_pton)");
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(StftpConnect, NothingListeningIsConnectFailedAndClosesTheSocket) {
  const int before = openDescriptors();
  for (auto [ipv6, host] : {std::pair{false, "127.0.0.1"}, std::pair{true, "::1"}, std::pair{true, "::1%5"}}) {
    TransferResult result;
    EXPECT_EQ(stftpConnect(ipv6, host, &result), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(result.outcome, TransferOutcome::ReadFailure);
    EXPECT_STREQ(result.message, "connect failed");
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(StftpConnect, ReachesPort57007WithNoDelayOnBothFamilies) {
  for (const char* host : {"127.0.0.1", "127.0.0.2", "::1", "%::1%0"}) {
    SCOPED_TRACE(host);
    const bool ipv6 = std::string(host).find(':') != std::string::npos;
    ScriptedPeer peer(std::string(host).find("::1") != std::string::npos ? "::1" : host,
                      [](PeerLink& link) { EXPECT_TRUE(link.waitForClose()); });
    ASSERT_TRUE(peer.listening());
    TransferResult result;
    PlatformSocket s = stftpConnect(ipv6, host, &result);
    ASSERT_NE(s, PLATFORM_INVALID_SOCKET);
    EXPECT_FALSE(transferFailed(result));
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_EQ(noDelay, 1);
    platformCloseSocket(s);
    peer.join();
    EXPECT_TRUE(peer.accepted());
  }
}

// Frames over a loopback TCP connection: the library's end (through a frame reader) and the
// test's end.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loopbackTcpPair(&mine_, &theirs_));
    ASSERT_TRUE(frameReaderOpen(&reader_, mine_, 8));
  }
  void TearDown() override {
    frameReaderClose(&reader_);
    if (mine_ >= 0) ::close(mine_);
    if (theirs_ >= 0) ::close(theirs_);
    mine_ = theirs_ = -1;
  }
  void put(const Bytes& b) { ASSERT_EQ(::send(theirs_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
  Bytes take(size_t n) {
    Bytes b(n);
    PeerLink link(theirs_);
    EXPECT_TRUE(link.readExact(b.data(), n, 2000));
    return b;
  }
  bool nothingMore() {
    pollfd p{theirs_, POLLIN, 0};
    return poll(&p, 1, 50) == 0;
  }
  // readFrame's status, with the packet it points at in `packet`.
  IoStatus read(Bytes* packet = nullptr) {
    uint8_t* at = nullptr;
    const IoResult got = readFrame(&reader_, &at);
    if (packet != nullptr) packet->assign(at, at + (got.status == IoStatus::Done ? got.bytes : 0));
    return got.status;
  }
  int mine_ = -1;
  int theirs_ = -1;
  FrameReader reader_{};
};

TEST_F(Frames, ReadsLengthZeroUpToCapacityAndRefusesMore) {
  Bytes packet;
  put({0x00, 0x00});
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, Bytes{});
  put({0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  put({0x00, 0x09, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  EXPECT_EQ(read(), IoStatus::TooLong);
}

TEST_F(Frames, FramesThatCameTogetherAreReadOneByOneAndTheRestStaysForTheDrain) {
  Bytes packet;
  put({0x00, 0x02, 7, 8, 0x00, 0x00, 0x00, 0x03, 1, 2, 3, 0xEE, 0xFF});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all of it in one receive
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, (Bytes{7, 8}));
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, Bytes{});
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, (Bytes{1, 2, 3}));
  uint8_t* rest = nullptr;
  const WaitTime shortWait{0, 20000};
  const IoResult got = readAnyBytes(&reader_, &rest, &shortWait);
  ASSERT_EQ(got.status, IoStatus::Done);
  ASSERT_EQ(got.bytes, 2u);
  EXPECT_EQ(Bytes(rest, rest + 2), (Bytes{0xEE, 0xFF}));
  EXPECT_EQ(readAnyBytes(&reader_, &rest, &shortWait).status, IoStatus::TimedOut);
  ::close(theirs_);
  theirs_ = -1;
  EXPECT_EQ(readAnyBytes(&reader_, &rest, &shortWait).status, IoStatus::Closed);
}

TEST_F(Frames, ACloseInsideAFrameIsAFailure) {
  TearDown();
  for (const Bytes& partial : {Bytes{}, Bytes{0x00}, Bytes{0x00, 0x04}, Bytes{0x00, 0x04, 1, 2, 3}}) {
    SetUp();
    put(partial);
    ::shutdown(theirs_, SHUT_WR);
    EXPECT_EQ(read(), IoStatus::Closed) << partial.size() << " bytes before the close";
    TearDown();
  }
}

TEST_F(Frames, AFrameArrivingByteByByteIsAssembled) {
  std::thread trickle([this] {
    for (uint8_t b : Bytes{0x00, 0x03, 0xA, 0xB, 0xC}) {
      put({b});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  Bytes packet;
  EXPECT_EQ(read(&packet), IoStatus::Done);
  trickle.join();
  EXPECT_EQ(packet, (Bytes{0xA, 0xB, 0xC}));
}

TEST_F(Frames, WritesThePrefixBigEndianAndRefusesWhatItCannotCarry) {
  EXPECT_EQ(writeFrame(mine_, nullptr, 0), IoStatus::Done);
  EXPECT_EQ(take(2), (Bytes{0x00, 0x00}));
  Bytes big(16384);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  std::thread reader([&] {
    Bytes got = take(2 + big.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), (Bytes{0x40, 0x00}));
    EXPECT_EQ(Bytes(got.begin() + 2, got.end()), big);
  });
  EXPECT_EQ(writeFrame(mine_, big.data(), big.size()), IoStatus::Done);
  reader.join();
  Bytes huge(65536);
  EXPECT_EQ(writeFrame(mine_, huge.data(), huge.size()), IoStatus::TooLong);
  EXPECT_EQ(writeFrame(mine_, huge.data(), 65535), IoStatus::Done) << "the largest the length field carries";
  EXPECT_EQ(take(2), (Bytes{0xFF, 0xFF}));
  take(65535);
  EXPECT_TRUE(nothingMore());
}

TEST_F(Frames, ExchangeWritesThenReadsAndSkipsAnEmptyPacket) {
  uint8_t* reply = nullptr;
  put({0x00, 0x04, 0, 4, 0, 1});
  const uint8_t ack[] = {0, 4, 0, 1};
  IoResult got = exchangeFrames(&reader_, ack, sizeof ack, &reply);
  EXPECT_EQ(got.status, IoStatus::Done);
  EXPECT_EQ(got.bytes, 4u);
  EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{0, 4, 0, 1}));
  EXPECT_EQ(take(6), (Bytes{0x00, 0x04, 0, 4, 0, 1}));
  put({0x00, 0x00});
  got = exchangeFrames(&reader_, ack, 0, &reply);
  EXPECT_EQ(got.status, IoStatus::Done);
  EXPECT_EQ(got.bytes, 0u);
  EXPECT_TRUE(nothingMore()) << "an empty outgoing packet is not written";
  ::close(theirs_);
  theirs_ = -1;
  EXPECT_EQ(exchangeFrames(&reader_, ack, sizeof ack, &reply).status, IoStatus::Closed);
}

TEST_F(Frames, ExactMovesOfNothingMakeOneCallWithoutWaiting) {
  uint8_t b = 0;
  EXPECT_EQ(sendExact(mine_, &b, 0, nullptr), IoStatus::Done);
  put({1, 2, 3});
  // One receive call of length 0 (with bytes waiting: an idle TCP socket would block in it), and
  // nothing is taken.
  EXPECT_EQ(recvExact(mine_, &b, 0, nullptr), IoStatus::Done);
  uint8_t three[3];
  EXPECT_EQ(recvExact(mine_, three, 3, nullptr), IoStatus::Done);
  EXPECT_EQ(Bytes(three, three + 3), (Bytes{1, 2, 3}));
  const WaitTime shortWait{0, 20000};
  EXPECT_EQ(recvExact(mine_, three, 1, &shortWait), IoStatus::TimedOut);
}

}  // namespace
