// The STFTP framing on the fake platform: frames read whole however the stream cuts them,
// frames that came together read one by one with the rest kept for the drain, closes and
// time-outs told apart, frames written with their prefix, and where a host text connects to.
#include <gtest/gtest.h>

#include <memory>

#include "fake_peer.h"
#include "packets.h"
#include "platform/address_conversions.h"
#include "transfer/stftp_transport.h"

namespace {

using fake::Peer;
using packets::Bytes;

// Drives the frame reader, the frame writer and the connect step against a scripted peer, checking
// both the status returned and the bytes on the stream. The fixture ties one peer, one link and
// one reader together: the fake platform starts with the peer, a socket is opened on it, and the
// reader works over that link. Tests queue the peer's bytes, close or failure first and then call
// the reader, so the outcome depends only on what was queued. Time is the fake clock in
// milliseconds, which lets waits be compared exactly; this wait of 20000 microseconds moves it by
// 20.
const WaitTime SHORT_WAIT{0, 20000};

// A stream socket of the fake platform with a frame reader for packets up to 8 bytes; the
// controller only answers what the test gives it.
class Frames : public ::testing::Test {
 protected:
  // The fake must be running before the socket is opened, and the reader needs the link's socket,
  // so this order is fixed. Some tests call this again in mid-body to get a fresh connection.
  void SetUp() override {
    fake::start(&peer_);
    link_.socket = platformTcpSocket(PLATFORM_AF_INET);
    ASSERT_NE(link_.socket, PLATFORM_INVALID_SOCKET);
    ASSERT_TRUE(frameReaderOpen(&reader_, &link_, 8));
  }
  // Undoes SetUp in reverse: the reader goes before the socket under it. The record is still
  // readable after the stop, and that is when leaked sockets and rule violations are reported.
  void TearDown() override {
    frameReaderClose(&reader_);
    platformCloseSocket(link_.socket);
    fake::stop();
    EXPECT_EQ(fake::record().socketsOpen, 0);
    for (const std::string& v : fake::record().violations) ADD_FAILURE() << "fake platform: " << v;
  }
  // readFrame's status, with the packet it points at in `packet`.
  IoStatus read(Bytes* packet = nullptr) {
    uint8_t* at = nullptr;
    const IoResult got = readFrame(&reader_, &at);
    // The pointer and count are used only on Done; any other status leaves `packet` empty rather
    // than holding the previous frame.
    if (packet != nullptr) packet->assign(at, at + (got.status == IoStatus::Done ? got.bytes : 0));
    return got.status;
  }
  const Bytes& sent() const { return fake::record().streamSent; }

  Peer peer_{nullptr};
  StftpLink link_{PLATFORM_INVALID_SOCKET, nullptr};
  FrameReader reader_{};
};

TEST_F(Frames, ReadsLengthZeroUpToCapacityAndRefusesMore) {
  Bytes packet;
  peer_.answerBytes({0x00, 0x00});
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, Bytes{});
  peer_.answerBytes({0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // The prefix says 9, one more than the reader's capacity of 8, so the frame is refused although
  // all its bytes have come.
  peer_.answerBytes({0x00, 0x09, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  EXPECT_EQ(read(), IoStatus::TooLong);
}

TEST_F(Frames, FramesThatCameTogetherAreReadOneByOneAndTheRestStaysForTheDrain) {
  Bytes packet;
  // Three frames of 4, 2 and 5 bytes on the wire, then 2 bytes over. Read as a prefix those two
  // would announce 0xEEFF bytes, so only the raw read can hand them out.
  peer_.answerBytes({0x00, 0x02, 7, 8, 0x00, 0x00, 0x00, 0x03, 1, 2, 3, 0xEE, 0xFF});
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, (Bytes{7, 8}));
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, Bytes{});
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, (Bytes{1, 2, 3}));
  uint8_t* rest = nullptr;
  const IoResult got = readAnyBytes(&reader_, &rest, &SHORT_WAIT);
  ASSERT_EQ(got.status, IoStatus::Done);
  ASSERT_EQ(got.bytes, 2u);
  EXPECT_EQ(Bytes(rest, rest + 2), (Bytes{0xEE, 0xFF}));
  EXPECT_EQ(fake::now(), 0) << "all of it from what had come";
  // Nothing is buffered now, so the whole wait runs out and the clock moves from 0 to 20.
  EXPECT_EQ(readAnyBytes(&reader_, &rest, &SHORT_WAIT).status, IoStatus::TimedOut);
  EXPECT_EQ(fake::now(), 20);
  peer_.close();
  EXPECT_EQ(readAnyBytes(&reader_, &rest, &SHORT_WAIT).status, IoStatus::Closed);
}

TEST_F(Frames, ACloseInsideAFrameIsAFailure) {
  for (const Bytes& partial : {Bytes{}, Bytes{0x00}, Bytes{0x00, 0x04}, Bytes{0x00, 0x04, 1, 2, 3}}) {
    SCOPED_TRACE(testing::Message() << partial.size() << " bytes before the close");
    // The framework has already run SetUp once, so each round ends that scene, replaces the peer
    // while the fake is stopped, and starts another. The last SetUp is matched by the framework's
    // own TearDown.
    TearDown();
    peer_ = Peer(nullptr);
    SetUp();
    if (!partial.empty()) peer_.answerBytes(partial);
    peer_.close();
    EXPECT_EQ(read(), IoStatus::Closed);
  }
}

TEST_F(Frames, AFailedReceiveIsAFailureAndASilentPeerATimeOut) {
  peer_.answerBytes({0x00, 0x04, 1});
  peer_.failReceive(5);
  EXPECT_EQ(read(), IoStatus::Failed);
  TearDown();
  peer_ = Peer(nullptr);
  SetUp();
  peer_.answerBytes({0x00});
  EXPECT_EQ(read(), IoStatus::TimedOut);
  // The exact comparison relies on the clock counting from zero again after the restart above.
  EXPECT_EQ(fake::now(), FRAME_TIMEOUT_SECONDS * 1000) << "one frame wait";
}

TEST_F(Frames, AFrameArrivingByteByByteIsAssembled) {
  int64_t at = 0;
  // The five bytes arrive at 0, 5, 10, 15 and 20 ms, so the frame is complete exactly when the
  // clock shows 20.
  for (uint8_t b : Bytes{0x00, 0x03, 0xA, 0xB, 0xC}) peer_.answerBytes({b}, at++ * 5);
  Bytes packet;
  EXPECT_EQ(read(&packet), IoStatus::Done);
  EXPECT_EQ(packet, (Bytes{0xA, 0xB, 0xC}));
  EXPECT_EQ(fake::now(), 20);
}

TEST_F(Frames, WritesThePrefixBigEndianAndRefusesWhatItCannotCarry) {
  EXPECT_EQ(writeFrame(link_, nullptr, 0), IoStatus::Done);
  EXPECT_EQ(sent(), (Bytes{0x00, 0x00}));
  Bytes big(16384);
  // The values repeat only every 256 bytes, so a lost or shifted byte shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(writeFrame(link_, big.data(), big.size()), IoStatus::Done);
  // Offset 2 skips the empty frame written first; 16384 is 0x4000, high byte first.
  EXPECT_EQ(packets::slice(sent(), 2, 2), (Bytes{0x40, 0x00}));
  EXPECT_EQ(packets::slice(sent(), 4, big.size()), big);
  const size_t before = sent().size();
  Bytes huge(65536);
  EXPECT_EQ(writeFrame(link_, huge.data(), huge.size()), IoStatus::TooLong);
  EXPECT_EQ(sent().size(), before) << "nothing of a frame the length field cannot carry";
  EXPECT_EQ(writeFrame(link_, huge.data(), 65535), IoStatus::Done) << "the largest the length field carries";
  EXPECT_EQ(packets::slice(sent(), before, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(sent().size(), before + 2 + 65535);
}

TEST_F(Frames, AFrameGoesOutWholeThroughPartialSends) {
  // With the prefix the frame is 602 bytes, far more than one send takes here, so the writer has
  // to carry on from where each send stopped.
  peer_.sendPiece = 3;
  const Bytes packet = packets::pattern(600);
  EXPECT_EQ(writeFrame(link_, packet.data(), packet.size()), IoStatus::Done);
  ASSERT_EQ(peer_.sent.size(), 1u);
  EXPECT_EQ(peer_.sent[0].packet, packet);
}

TEST_F(Frames, ExchangeWritesThenReadsAndSkipsAnEmptyPacket) {
  uint8_t* reply = nullptr;
  peer_.answerBytes({0x00, 0x04, 0, 4, 0, 1});
  const uint8_t ack[] = {0, 4, 0, 1};
  IoResult got = exchangeFrames(&reader_, ack, sizeof ack, &reply);
  EXPECT_EQ(got.status, IoStatus::Done);
  EXPECT_EQ(got.bytes, 4u);
  EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{0, 4, 0, 1}));
  EXPECT_EQ(sent(), (Bytes{0x00, 0x04, 0, 4, 0, 1}));
  peer_.answerBytes({0x00, 0x00});
  // A length of 0 turns the exchange into a plain read. This differs from writeFrame, which puts
  // the prefix 00 00 on the wire for an empty packet.
  got = exchangeFrames(&reader_, ack, 0, &reply);
  EXPECT_EQ(got.status, IoStatus::Done);
  EXPECT_EQ(got.bytes, 0u);
  EXPECT_EQ(sent().size(), 6u) << "an empty outgoing packet is not written";
  peer_.close();
  EXPECT_EQ(exchangeFrames(&reader_, ack, sizeof ack, &reply).status, IoStatus::Closed);
}

// Where a host text connects to: the family, port 57007, the address and an IPv6 scope id.
struct Destination {
  bool ipv6;
  const char* host;
  uint8_t first;  // the first and last address bytes
  uint8_t last;
  uint32_t scope;
};

TEST(StftpConnectOnTheFake, HostTextsGiveTheAddressPortAndScope) {
  installAddressConversions();
  // The fourth row shows that leading, doubled and trailing percent signs are tolerated and the
  // scope is still 7; in the last, -1 wraps to the largest 32-bit value.
  const Destination cases[] = {
      {false, "127.0.0.1", 127, 1, 0}, {true, "::1", 0, 1, 0}, {true, "fe80::1%3", 0xfe, 1, 3},
      {true, "%%fe80::2%%7%", 0xfe, 2, 7}, {true, "fe80::1%-1", 0xfe, 1, 0xFFFFFFFFu},
  };
  for (const Destination& d : cases) {
    SCOPED_TRACE(d.host);
    // A new peer for each row, so that `connectedTo` holds that row's connection alone.
    Peer peer(nullptr);
    fake::start(&peer);
    auto result = std::make_unique<TransferResult>();
    const PlatformSocket s = stftpConnect(d.ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4, d.host, result.get());
    ASSERT_NE(s, PLATFORM_INVALID_SOCKET) << result->message;
    // The connected socket belongs to the caller, who must close it; the open-socket count at the
    // end of the row depends on this.
    platformCloseSocket(s);
    fake::stop();
    ASSERT_EQ(peer.connectedTo.size(), 1u);
    const NetAddress& to = peer.connectedTo[0];
    EXPECT_EQ(to.family, d.ipv6 ? PLATFORM_AF_INET6 : PLATFORM_AF_INET);
    EXPECT_EQ(to.port, STFTP_PORT);
    EXPECT_EQ(to.address[0], d.first);
    // An IPv6 address fills 16 bytes and an IPv4 one 4, so the last byte is at index 15 or 3.
    EXPECT_EQ(to.address[d.ipv6 ? 15 : 3], d.last);
    EXPECT_EQ(to.scopeId, d.scope);
    EXPECT_EQ(fake::record().socketsOpen, 0);
  }
}

}  // namespace
