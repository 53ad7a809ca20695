// stftpConnect on real sockets: texts refused before a socket is made, nothing listening, and
// both families reaching port 57007 with TCP_NODELAY set. (The framing is tested on the fake
// platform, in behaviour/.)
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "platform/address_conversions.h"
#include "transfer/sockets/scripted_peer.h"
#include "transfer/stftp_transport.h"

namespace {

// Each test gets the address conversions installed first, and the bodies call stftpConnect
// directly, with no fake VM between, so they see the returned socket and the TransferResult
// themselves.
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
    EXPECT_EQ(stftpConnect(c.ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4, c.host, &result), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(result.outcome, TransferOutcome::ReadFailure);
    EXPECT_STREQ(result.message, "connect failed (inet_pton)");
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(StftpConnect, NothingListeningIsConnectFailedAndClosesTheSocket) {
  const int before = openDescriptors();
  // "::1%5" has to end in the plain "connect failed": the "(inet_pton)" message would mean the
  // suffix had stopped the text from converting.
  for (auto [ipv6, host] : {std::pair{false, "127.0.0.1"}, std::pair{true, "::1"}, std::pair{true, "::1%5"}}) {
    TransferResult result;
    EXPECT_EQ(stftpConnect(ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4, host, &result), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(result.outcome, TransferOutcome::ReadFailure);
    EXPECT_STREQ(result.message, "connect failed");
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(StftpConnect, ReachesPort57007WithNoDelayOnBothFamilies) {
  for (const char* host : {"127.0.0.1", "127.0.0.2", "::1", "%::1%0"}) {
    SCOPED_TRACE(host);
    const bool ipv6 = std::string(host).find(':') != std::string::npos;
    // ScriptedPeer passes its host to inet_pton unchanged, so "%::1%0" is cut to "::1" for the
    // listener, while stftpConnect still gets the decorated text.
    ScriptedPeer peer(std::string(host).find("::1") != std::string::npos ? "::1" : host,
                      [](PeerLink& link) { EXPECT_TRUE(link.waitForClose()); });
    ASSERT_TRUE(peer.listening());
    TransferResult result;
    PlatformSocket s = stftpConnect(ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4, host, &result);
    ASSERT_NE(s, PLATFORM_INVALID_SOCKET);
    EXPECT_FALSE(transferFailed(result));
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_EQ(noDelay, 1);
    // Close before joining: the script sits in waitForClose until it sees the end of the stream,
    // so the reverse order would stall for 10 s and fail its expectation.
    platformCloseSocket(s);
    peer.join();
    // A connection still queued when join() sets giveUp_ is accepted all the same, since run()
    // looks at that flag only after a poll that found nothing.
    EXPECT_TRUE(peer.accepted());
  }
}

}  // namespace
