// A write against a server that answers every copy of a DATA packet with its ACK, every ACK
// sent twice: if each duplicate ACK brought a resend, the copies would double with every block
// (the sorcerer's apprentice of RFC 1123). A duplicate brings one resend per block at most.
#include <gtest/gtest.h>

#include <map>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "transfer/tftp_peer.h"

namespace {

using namespace tftp_peer;

TEST(TftpSend, DuplicateAcksBringOneResendPerBlockAtMost) {
  constexpr size_t BLOCKS = 12;
  const Bytes contents = pattern(BLOCKS * 512 + 10, 21);
  // Far more than a linear exchange needs; a doubling one passes it by block 8.
  constexpr int DATAGRAM_LIMIT = 400;
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  std::map<uint16_t, int> copies;
  withPeer(
      [&] {
        std::optional<Datagram> req = listen.receive();
        ASSERT_TRUE(req.has_value());
        Endpoint transfer;
        transfer.sendTo(ack(0), req->from);
        transfer.sendTo(ack(0), req->from);
        for (int i = 0; i < DATAGRAM_LIMIT; ++i) {
          std::optional<Datagram> d = transfer.receive(500);
          if (!d) break;  // the client is done
          ASSERT_GE(d->bytes.size(), 4u);
          const uint16_t block = static_cast<uint16_t>(d->bytes[2] << 8 | d->bytes[3]);
          ++copies[block];
          transfer.sendTo(ack(block), req->from);
          transfer.sendTo(ack(block), req->from);
        }
      },
      [&] {
        KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), fake.string("127.0.0.1"), fake.string("storm"),
                           fake.byteArray(contents));
      });
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
  EXPECT_JNI_CLEAN(fake);
  ASSERT_EQ(copies.size(), BLOCKS + 1);
  for (const auto& [block, n] : copies) EXPECT_LE(n, 2) << "copies of DATA " << block;
}

}  // namespace
