// The platform layer of this build (POSIX, or WinSock under Wine) against sockets of the test's
// own on loopback: what the transfers rely on where the systems differ (oversize datagrams,
// bounded waits, datagram receives that never block, WinSock's mode switch around them, a
// stream's close and its own time-outs, refused connections, the numeric conversions behind the
// fallbacks).
#include "platform/platform.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

#if defined(_WIN32)
using SystemSocket = SOCKET;
using AddressLength = int;
constexpr SystemSocket NO_SOCKET = INVALID_SOCKET;
void closeSystemSocket(SystemSocket s) { closesocket(s); }
#else
using SystemSocket = int;
using AddressLength = socklen_t;
constexpr SystemSocket NO_SOCKET = -1;
void closeSystemSocket(SystemSocket s) { ::close(s); }
#endif

// A socket of the test's own, bound to 127.0.0.1 on a free port.
struct Peer {
  SystemSocket s = NO_SOCKET;
  uint16_t port = 0;
  explicit Peer(int type) {
    s = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressLength length = sizeof a;
    if (s == NO_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), length) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      ADD_FAILURE() << "peer socket";
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~Peer() {
    if (s != NO_SOCKET) closeSystemSocket(s);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  NetAddress address() const {
    NetAddress n{};
    n.family = PLATFORM_AF_INET;
    n.port = port;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(n.address, loopback, 4);
    return n;
  }
};

const WaitTime SECOND{1, 0};

class Platform : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platformStartup()); }
#if defined(_WIN32)
  void TearDown() override { WSACleanup(); }  // one per platformStartup
#endif
};

TEST_F(Platform, DatagramsWholeAndOversize) {
  Peer peer(SOCK_DGRAM);
  PlatformSocket s = platformUdpSocket();
  ASSERT_NE(s, PLATFORM_INVALID_SOCKET);
  const std::vector<char> hello(20, 'h');
  const IoResult sent = platformSendTo(s, hello.data(), hello.size(), peer.address());
  ASSERT_EQ(sent.status, IoStatus::Done);
  ASSERT_EQ(sent.bytes, 20u);
  char got[64];
  sockaddr_in from{};
  AddressLength fromLength = sizeof from;
  ASSERT_EQ(recvfrom(peer.s, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 20);
  // The peer answers from its port: once in size, once longer than the receiver's buffer.
  const std::vector<char> answer(30, 'a');
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(sendto(peer.s, answer.data(), 30, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 30);
  }
  NetAddress source{};
  ASSERT_EQ(platformWaitReadable(s, &SECOND), IoStatus::Done);
  const IoResult whole = platformRecvFrom(s, got, sizeof got, &source);
  EXPECT_EQ(whole.status, IoStatus::Done);
  EXPECT_EQ(whole.bytes, 30u);
  EXPECT_TRUE(sameNetAddress(source, peer.address()));
  source = NetAddress{};
  ASSERT_EQ(platformWaitReadable(s, &SECOND), IoStatus::Done);
  EXPECT_EQ(platformRecvFrom(s, got, 16, &source).status, IoStatus::TooLong) << "never cut short";
  EXPECT_TRUE(sameNetAddress(source, peer.address())) << "the source of an oversize datagram is known";
  platformCloseSocket(s);
}

TEST_F(Platform, WaitsEndAtTheirBoundAndDatagramReceivesDoNotBlock) {
  PlatformSocket s = platformUdpSocket();
  ASSERT_NE(s, PLATFORM_INVALID_SOCKET);
  // An unbound datagram socket cannot be waited on portably: give it a port first.
  Peer peer(SOCK_DGRAM);
  ASSERT_EQ(platformSendTo(s, "x", 1, peer.address()).status, IoStatus::Done);
  const WaitTime bound{0, 300000};
  const uint64_t start = platformMonotonicMilliseconds();
  EXPECT_EQ(platformWaitReadable(s, &bound), IoStatus::TimedOut);
  const uint64_t waited = platformMonotonicMilliseconds() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 3000u);
  // Microseconds beyond a second are carried into seconds, not refused.
  const WaitTime carried{0, 1100000};
  EXPECT_EQ(platformWaitReadable(s, &carried), IoStatus::TimedOut);
  char buffer[8];
  EXPECT_EQ(platformRecvFrom(s, buffer, sizeof buffer, nullptr).status, IoStatus::NothingQueued) << "nothing there";
#if defined(_WIN32)
  // WinSock has no per-call flag: the receive switched the socket to non-blocking and back. A
  // plain receive blocks again, here until its receive time-out.
  const DWORD timeoutMs = 200;
  ASSERT_EQ(setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
                       sizeof timeoutMs),
            0);
  EXPECT_EQ(recv(static_cast<SOCKET>(s), buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT) << "blocking again after the receive";
#endif
  platformCloseSocket(s);
}

TEST_F(Platform, StreamsConnectSendReceiveAndSeeTheClose) {
  Peer listener(SOCK_STREAM);
  ASSERT_EQ(listen(listener.s, 1), 0);
  PlatformSocket s = platformTcpSocket(PLATFORM_AF_INET);
  ASSERT_NE(s, PLATFORM_INVALID_SOCKET);
  ASSERT_EQ(platformConnect(s, listener.address()), IoStatus::Done);
  EXPECT_EQ(platformSetNoDelay(s), IoStatus::Done);
  const SystemSocket accepted = accept(listener.s, nullptr, nullptr);
  ASSERT_NE(accepted, NO_SOCKET);
  EXPECT_EQ(platformWaitWritable(s, &SECOND), IoStatus::Done);
  EXPECT_EQ(platformSend(s, "frame", 5).bytes, 5u);
  char got[8] = {};
  EXPECT_EQ(recv(accepted, got, sizeof got, 0), 5);
  EXPECT_EQ(send(accepted, "ok", 2, 0), 2);
  closeSystemSocket(accepted);
  ASSERT_EQ(platformWaitReadable(s, &SECOND), IoStatus::Done);
  const IoResult two = platformRecv(s, got, sizeof got);
  EXPECT_EQ(two.status, IoStatus::Done);
  EXPECT_EQ(two.bytes, 2u);
  ASSERT_EQ(platformWaitReadable(s, &SECOND), IoStatus::Done);
  EXPECT_EQ(platformRecv(s, got, sizeof got).status, IoStatus::Closed) << "the peer closed";
  EXPECT_EQ(platformRecv(s, got, 0).status, IoStatus::Done) << "a receive of nothing is no close";
  platformCloseSocket(s);

  // Nobody listens on the port any more: refused.
  const NetAddress gone = listener.address();
  closeSystemSocket(listener.s);
  listener.s = NO_SOCKET;
  PlatformSocket refused = platformTcpSocket(PLATFORM_AF_INET);
  ConnectFailure why{};
  EXPECT_EQ(platformConnect(refused, gone, nullptr, &why), IoStatus::Failed);
  EXPECT_EQ(why.reason, ConnectReason::Refused);
  EXPECT_NE(why.systemError, 0);
  platformCloseSocket(refused);
  // The same under a stop, whose connect does not block.
  StopSignal stop;
  ASSERT_TRUE(platformOpenStopSignal(&stop));
  refused = platformTcpSocket(PLATFORM_AF_INET);
  why = ConnectFailure{};
  EXPECT_EQ(platformConnect(refused, gone, &stop, &why), IoStatus::Failed);
  EXPECT_EQ(why.reason, ConnectReason::Refused);
  EXPECT_NE(why.systemError, 0);
  platformCloseSocket(refused);
  platformCloseStopSignal(&stop);
}

// Waits under a stop: a cancel from another thread (platformSignalStop) wakes an unbounded wait,
// and a wait begun after it ends at once; a deadline ends a longer wait at the deadline, and a
// pause stops with it; a connect under a stop leaves the socket non-blocking: a receive with
// nothing there ends TimedOut at once, and after a readiness wait it takes the peer's bytes.
TEST_F(Platform, WaitsUnderAStopEndAtTheCancelAndAtTheDeadline) {
  Peer listener(SOCK_STREAM);
  ASSERT_EQ(listen(listener.s, 1), 0);
  StopSignal stop;
  ASSERT_TRUE(platformOpenStopSignal(&stop));
  PlatformSocket s = platformTcpSocket(PLATFORM_AF_INET);
  ASSERT_NE(s, PLATFORM_INVALID_SOCKET);
  ASSERT_EQ(platformConnect(s, listener.address(), &stop), IoStatus::Done);
  const SystemSocket accepted = accept(listener.s, nullptr, nullptr);
  ASSERT_NE(accepted, NO_SOCKET);
  char got[4];
  EXPECT_EQ(platformRecv(s, got, 2).status, IoStatus::TimedOut) << "non-blocking: nothing there";
  EXPECT_EQ(send(accepted, "ok", 2, 0), 2);
  const WaitTime minute{60, 0};
  EXPECT_EQ(platformWaitReadable(s, &minute, &stop), IoStatus::Done);
  const IoResult two = platformRecv(s, got, 2);
  EXPECT_EQ(two.status, IoStatus::Done);
  EXPECT_EQ(two.bytes, 2u);
  uint64_t cancelledAt = 0;
  std::thread canceller([&] {
    platformSleepMilliseconds(150);
    cancelledAt = platformMonotonicMilliseconds();
    platformSignalStop(&stop);
  });
  EXPECT_EQ(platformWaitReadable(s, nullptr, &stop), IoStatus::Stopped);
  const uint64_t ended = platformMonotonicMilliseconds();
  canceller.join();
  EXPECT_LE(ended - cancelledAt, 200u) << "ms after the cancel";
  EXPECT_EQ(platformWaitWritable(s, &minute, &stop), IoStatus::Stopped) << "still signalled";
  const uint64_t before = platformMonotonicMilliseconds();
  platformSleepMilliseconds(60000, &stop);
  EXPECT_LT(platformMonotonicMilliseconds() - before, 1000u) << "a pause after the cancel ends at once";
  platformCloseStopSignal(&stop);
  StopSignal timed;
  ASSERT_TRUE(platformOpenStopSignal(&timed));
  timed.deadline = platformMonotonicMilliseconds() + 150;
  EXPECT_EQ(platformWaitReadable(s, &SECOND, &timed), IoStatus::Stopped);
  const uint64_t late = platformMonotonicMilliseconds() - timed.deadline;
  EXPECT_LE(late, 100u) << "ms after the deadline";
  timed.deadline = platformMonotonicMilliseconds() + 100;
  const uint64_t pauseStart = platformMonotonicMilliseconds();
  platformSleepMilliseconds(1000, &timed);
  EXPECT_LT(platformMonotonicMilliseconds() - pauseStart, 500u) << "a pause ends at the deadline";
  platformCloseStopSignal(&timed);
  closeSystemSocket(accepted);
  platformCloseSocket(s);
}

// What the STFTP frames count on where the platform says it has stream time-outs: a receive
// from a silent peer ends TimedOut at the bound (not Failed, not never), and the socket still
// works afterwards; elsewhere the call refuses, and the frames wait for readiness instead.
TEST_F(Platform, StreamTimeoutsBoundEachCallAndKeepTheSocket) {
  Peer listener(SOCK_STREAM);
  ASSERT_EQ(listen(listener.s, 1), 0);
  PlatformSocket s = platformTcpSocket(PLATFORM_AF_INET);
  ASSERT_NE(s, PLATFORM_INVALID_SOCKET);
  ASSERT_EQ(platformConnect(s, listener.address()), IoStatus::Done);
  const SystemSocket accepted = accept(listener.s, nullptr, nullptr);
  ASSERT_NE(accepted, NO_SOCKET);
  const WaitTime bound{0, 300000};
  if (!platformStreamTimeouts()) {
    EXPECT_EQ(platformSetStreamTimeouts(s, bound), IoStatus::Failed);
  } else {
    ASSERT_EQ(platformSetStreamTimeouts(s, bound), IoStatus::Done);
    char got[8];
    const uint64_t start = platformMonotonicMilliseconds();
    EXPECT_EQ(platformRecv(s, got, sizeof got).status, IoStatus::TimedOut);
    const uint64_t waited = platformMonotonicMilliseconds() - start;
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 3000u);
    EXPECT_EQ(send(accepted, "ok", 2, 0), 2);
    const IoResult two = platformRecv(s, got, sizeof got);
    EXPECT_EQ(two.status, IoStatus::Done) << "usable after the time-out";
    EXPECT_EQ(two.bytes, 2u);
    EXPECT_EQ(platformSend(s, "back", 4).bytes, 4u);
    EXPECT_EQ(recv(accepted, got, sizeof got, 0), 4);
  }
  closeSystemSocket(accepted);
  platformCloseSocket(s);
}

TEST_F(Platform, NumericConversionsBehindTheFallbacks) {
  NetAddress a{};
  ASSERT_EQ(platformStringToAddress(PLATFORM_AF_INET6, "2001:DB8::1", &a), 0);
  EXPECT_EQ(a.family, PLATFORM_AF_INET6);
  EXPECT_EQ(a.address[0], 0x20);
  EXPECT_EQ(a.address[15], 0x01);
  EXPECT_NE(platformStringToAddress(PLATFORM_AF_INET, "2001:DB8::1", &a), 0);
  char text[65];
  ASSERT_EQ(platformAddressToString(a, text, sizeof text), 0);
  EXPECT_STREQ(text, "2001:db8::1");
  EXPECT_NE(platformAddressToString(a, text, 5), 0) << "does not fit";
  EXPECT_NE(platformAddressToString(a, text, 0), 0);
  uint8_t v4[4];
  platformInetAddr("10.1.2.3", v4);
  EXPECT_EQ(v4[0], 10);
  EXPECT_EQ(v4[3], 3);
  platformInetAddr("not an address", v4);
  EXPECT_EQ(v4[0], 255);
}

}  // namespace
