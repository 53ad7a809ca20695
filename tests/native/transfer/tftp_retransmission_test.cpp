// The retransmission schedule of tftpSend and tftpRecv against a scripted controller: time-outs
// resend on their own clock whatever else arrived, stale answers neither send nor move that
// clock (so no call outlives its last progress by more than five answer waits), and repeated
// ACKs resend a lost DATA without multiplying the copies of later blocks, also where every ACK
// comes twice.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "transfer/tftp_peer.h"

namespace {

using namespace tftp_peer;
using Clock = std::chrono::steady_clock;

constexpr const char* TRANSACTION_FAILED = "transaction failed, aborting\n";

long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

Bytes block(const Bytes& contents, size_t number) {
  const size_t from = (number - 1) * 512;
  return Bytes(contents.begin() + static_cast<long>(from),
               contents.begin() + static_cast<long>(std::min(contents.size(), from + 512)));
}

// Waits for `expected` at `e` and tells how long after `since` it came (-1: it did not).
long expectAfter(Endpoint& e, const Bytes& expected, Clock::time_point since, const char* what) {
  std::optional<Datagram> d = e.receive();
  EXPECT_TRUE(d.has_value()) << "nothing arrived: " << what;
  if (!d) return -1;
  EXPECT_EQ(d->bytes, expected) << what;
  return msSince(since);
}

// The answer wait is 5 s; a resend on the clock comes this close to it.
void expectOneAnswerWait(long ms, const char* what) {
  EXPECT_GE(ms, 4800) << what;
  EXPECT_LE(ms, 6500) << what;
}

TEST(TftpSchedule, SendResendsTheLostDataOnItsClockAfterAStaleAck) {
  const Bytes contents = pattern(1100);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  withPeer(
      [&] {
        std::optional<Datagram> req = listen.receive();
        ASSERT_TRUE(req.has_value());
        Endpoint transfer;
        transfer.sendTo(ack(0), req->from);
        ASSERT_TRUE(transfer.receive().has_value());
        transfer.sendTo(ack(1), req->from);
        std::optional<Datagram> first = transfer.receive();  // DATA 2, taken as lost
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(first.has_value());
        transfer.sendTo(ack(0), req->from);  // stale while ACK 2 is awaited
        expectOneAnswerWait(expectAfter(transfer, data(2, block(contents, 2)), sent, "DATA 2 again"),
                            "resent one answer wait after its first send");
        transfer.sendTo(ack(2), req->from);
        expectAfter(transfer, data(3, block(contents, 3)), sent, "DATA 3");
        transfer.sendTo(ack(3), req->from);
      },
      [&] {
        KQ_ENTRY(tftpSend)
        (fake.env(), fake.cls(), fake.string("127.0.0.1"), fake.string("cfg"), fake.byteArray(contents));
      });
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
  EXPECT_JNI_CLEAN(fake);
}

TEST(TftpSchedule, RecvResendsTheLostAckOnItsClockAfterAStaleData) {
  const Bytes contents = pattern(1100, 2);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  jbyteArray result = nullptr;
  withPeer(
      [&] {
        std::optional<Datagram> req = listen.receive();
        ASSERT_TRUE(req.has_value());
        Endpoint transfer;
        transfer.sendTo(data(1, block(contents, 1)), req->from);
        ASSERT_TRUE(transfer.receive().has_value());
        transfer.sendTo(data(2, block(contents, 2)), req->from);
        std::optional<Datagram> first = transfer.receive();  // ACK 2, taken as lost
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(first.has_value());
        transfer.sendTo(data(1, block(contents, 1)), req->from);  // stale while DATA 3 is awaited
        expectOneAnswerWait(expectAfter(transfer, ack(2), sent, "ACK 2 again"),
                            "resent one answer wait after its first send");
        transfer.sendTo(data(3, block(contents, 3)), req->from);
        expectAfter(transfer, ack(3), sent, "last ACK");
      },
      [&] { result = KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), fake.string("127.0.0.1"), fake.string("cfg")); });
  ASSERT_NE(result, nullptr) << fake.pendingMessage();
  EXPECT_EQ(fake.bytes(result), contents);
}

// A controller that answers every 4 s with something stale: each stale answer came after the
// last progress and must not buy more time. The packet goes out five times, 5 s apart, and the
// call fails 25 s after its first send. Both directions at once, on two controller addresses.
struct StaleDirection {
  bool receive;
  const char* host;
};

void playStaleController(const StaleDirection& d, const Bytes& contents, std::vector<long>* copiesAt, long* errorAt) {
  Endpoint listen(d.host, 69);
  std::optional<Datagram> req = listen.receive();
  if (!req) return;
  Endpoint transfer(d.host);
  // The one progress: DATA 1 for a read, ACK 0 for a write. Its answer is the packet on the clock.
  transfer.sendTo(d.receive ? data(1, block(contents, 1)) : ack(0), req->from);
  const Bytes outstanding = d.receive ? ack(1) : data(1, block(contents, 1));
  const Bytes stale = d.receive ? data(7, pattern(512, 7)) : ack(7);
  Clock::time_point start{};
  Clock::time_point lastStale = Clock::now();
  while (*errorAt < 0) {
    std::optional<Datagram> got = transfer.receive(200);
    if (got && got->bytes == outstanding) {
      if (copiesAt->empty()) start = Clock::now();
      copiesAt->push_back(msSince(start));
    } else if (got && got->bytes == ERROR_UNDEFINED) {
      *errorAt = msSince(start);
    } else if (got) {
      ADD_FAILURE() << "unexpected datagram of " << got->bytes.size() << " bytes";
    }
    if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastStale).count() >= 4000) {
      transfer.sendTo(stale, req->from);
      lastStale = Clock::now();
    }
    if (!copiesAt->empty() && msSince(start) > 40000) return;  // bounded: the call should be over
  }
}

TEST(TftpSchedule, StaleAnswersEveryFourSecondsDoNotHoldTheCallPastFiveAnswerWaits) {
  const Bytes contents = pattern(2000, 4);
  const StaleDirection directions[] = {{false, "127.0.0.1"}, {true, "127.0.0.2"}};
  std::vector<long> copiesAt[2];
  long errorAt[2] = {-1, -1};
  long callEnded[2] = {-1, -1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] { playStaleController(directions[i], contents, &copiesAt[i], &errorAt[i]); });
    threads.emplace_back([&, i] {
      FakeJni fake;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the controller listens first
      const Clock::time_point start = Clock::now();
      if (directions[i].receive) {
        EXPECT_EQ(KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), fake.string(directions[i].host), fake.string("cfg")),
                  nullptr);
      } else {
        KQ_ENTRY(tftpSend)
        (fake.env(), fake.cls(), fake.string(directions[i].host), fake.string("cfg"), fake.byteArray(contents));
      }
      callEnded[i] = msSince(start);
      EXPECT_EQ(fake.pendingMessage(), TRANSACTION_FAILED);
      EXPECT_JNI_CLEAN(fake);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(directions[i].receive ? "tftpRecv" : "tftpSend");
    ASSERT_EQ(copiesAt[i].size(), 5u) << "the outstanding packet goes out five times";
    for (size_t k = 1; k < copiesAt[i].size(); ++k) {
      const long gap = copiesAt[i][k] - copiesAt[i][k - 1];
      EXPECT_GE(gap, 4800) << "copy " << k;
      EXPECT_LE(gap, 6000) << "copy " << k;
    }
    EXPECT_GE(errorAt[i], 24500) << "ERROR 0 one answer wait after the fifth copy";
    EXPECT_LE(errorAt[i], 27000);
    EXPECT_LE(callEnded[i], 28000);
  }
}

// A server that acknowledges every copy of each DATA it gets; `duplicated` of its ACKs go
// out twice. Returns the copies of each DATA block the client sent.
std::map<uint16_t, int> sendAgainstEchoingServer(const Bytes& contents, int duplicateEveryAck, uint16_t duplicatedBlock,
                                                 FakeJni& fake) {
  constexpr int DATAGRAM_LIMIT = 2000;  // far more than a linear exchange needs
  Endpoint listen("127.0.0.1", 69);
  std::map<uint16_t, int> copies;
  withPeer(
      [&] {
        std::optional<Datagram> req = listen.receive();
        ASSERT_TRUE(req.has_value());
        Endpoint transfer;
        auto answer = [&](uint16_t number) {
          const int times = duplicateEveryAck != 0 || number == duplicatedBlock ? 2 : 1;
          for (int t = 0; t < times; ++t) transfer.sendTo(ack(number), req->from);
        };
        answer(0);
        for (int i = 0; i < DATAGRAM_LIMIT; ++i) {
          std::optional<Datagram> d = transfer.receive(500);
          if (!d) break;  // the client is done
          ASSERT_GE(d->bytes.size(), 4u);
          const uint16_t number = static_cast<uint16_t>(d->bytes[2] << 8 | d->bytes[3]);
          ++copies[number];
          answer(number);
        }
      },
      [&] {
        KQ_ENTRY(tftpSend)
        (fake.env(), fake.cls(), fake.string("127.0.0.1"), fake.string("echo"), fake.byteArray(contents));
      });
  return copies;
}

TEST(TftpSchedule, OneDuplicatedAckCostsOneExtraDataNotOnePerBlock) {
  constexpr size_t BLOCKS = 40;
  const Bytes contents = pattern((BLOCKS - 1) * 512 + 10, 21);
  FakeJni fake;
  const std::map<uint16_t, int> copies = sendAgainstEchoingServer(contents, 0, 1, fake);
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
  EXPECT_JNI_CLEAN(fake);
  ASSERT_EQ(copies.size(), BLOCKS);
  int total = 0;
  for (const auto& [number, n] : copies) {
    total += n;
    EXPECT_EQ(n, number == 2 ? 2 : 1) << "copies of DATA " << number;
  }
  EXPECT_EQ(total, 41);
}

TEST(TftpSchedule, EveryAckTwiceCostsOneExtraCopyOfABlockAtMost) {
  // Each copy draws two ACKs, one of them taken as news of a loss. A sender that resent on each
  // such ACK would send block k about k times; after the first resend of a block, ACKs that
  // come together with it send nothing.
  constexpr size_t BLOCKS = 41;
  const Bytes contents = pattern((BLOCKS - 1) * 512 + 10, 22);
  FakeJni fake;
  const std::map<uint16_t, int> copies = sendAgainstEchoingServer(contents, 1, 0, fake);
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
  EXPECT_JNI_CLEAN(fake);
  ASSERT_EQ(copies.size(), BLOCKS);
  for (const auto& [number, n] : copies) EXPECT_LE(n, 2) << "copies of DATA " << number;
}

TEST(TftpSchedule, AControllerRepeatingItsAckGetsTheLostDataAgainEachTime) {
  // ACK 1 again every second while DATA 2 is lost twice on the way: each repeat brings DATA 2
  // once more, so the transfer needs no answer wait at all.
  const Bytes contents = pattern(1100, 23);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  long doneAt = -1;
  withPeer(
      [&] {
        std::optional<Datagram> req = listen.receive();
        ASSERT_TRUE(req.has_value());
        const Clock::time_point start = Clock::now();
        Endpoint transfer;
        transfer.sendTo(ack(0), req->from);
        ASSERT_TRUE(transfer.receive().has_value());  // DATA 1
        transfer.sendTo(ack(1), req->from);
        int lost = 0;
        for (int i = 0; i < 10; ++i) {
          std::optional<Datagram> d = transfer.receive(1000);
          if (d) {
            EXPECT_EQ(d->bytes, data(2, block(contents, 2)));
            if (lost < 2) {
              ++lost;  // this copy never reached us
              continue;
            }
            break;
          }
          transfer.sendTo(ack(1), req->from);  // a second without DATA 2: ask again
        }
        ASSERT_EQ(lost, 2);
        transfer.sendTo(ack(2), req->from);
        expectAfter(transfer, data(3, block(contents, 3)), start, "DATA 3");
        transfer.sendTo(ack(3), req->from);
        doneAt = msSince(start);
      },
      [&] {
        KQ_ENTRY(tftpSend)
        (fake.env(), fake.cls(), fake.string("127.0.0.1"), fake.string("cfg"), fake.byteArray(contents));
      });
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
  EXPECT_GE(doneAt, 0);
  EXPECT_LT(doneAt, 4500) << "no answer wait was needed";
}

}  // namespace
