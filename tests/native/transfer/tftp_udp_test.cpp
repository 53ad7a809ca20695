// tftpSend and tftpRecv against a scripted controller on 127.0.0.1:69: the exact bytes on
// the wire, the retransmission rules, strangers, block numbers past 65535 and every failure.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "transfer/tftp_peer.h"

namespace {

using namespace tftp_peer;

constexpr const char* WRITE_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigWriteException";
constexpr const char* READ_EXCEPTION = "de/norbix/kqcommon/tools/KQControllerConfigReadException";
// Messages are compared whole, so the trailing newline is part of the expected text.
constexpr const char* TRANSACTION_FAILED = "transaction failed, aborting\n";
constexpr const char* EBADOP_FAILED = "transaction failed with \"EBADOP\", aborting\n";

// The end is clamped to the size but the start is not, so `from` must not exceed b.size(). A start
// equal to the size gives an empty slice, which is how the empty last block arises: for 512 bytes,
// block 2 starts at 512.
Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + n));
}

void callSend(FakeJni& fake, const Bytes& contents, const std::string& name = "cfg.bin",
              const std::string& host = "127.0.0.1") {
  KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), fake.string(host), fake.string(name), fake.byteArray(contents));
}

// An empty optional stands for a null return, which keeps a failed read apart from a read of an
// empty file.
std::optional<Bytes> callRecv(FakeJni& fake, const std::string& name = "cfg.bin",
                              const std::string& host = "127.0.0.1") {
  jbyteArray out = KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), fake.string(host), fake.string(name));
  if (out == nullptr) return std::nullopt;
  return fake.bytes(out);
}

// The next datagram at `e` must be `expected`; returns it for its source.
Datagram expectDatagram(Endpoint& e, const Bytes& expected, const char* what) {
  // ASSERT macros need a function returning void, so a failure here is only recorded and the
  // script goes on. When nothing came, the caller gets a default Datagram; loops compare the
  // returned bytes with the expected ones to know when to stop.
  std::optional<Datagram> d = e.receive();
  EXPECT_TRUE(d.has_value()) << "nothing arrived: " << what;
  if (!d) return Datagram{};
  EXPECT_EQ(d->bytes, expected) << what;
  return *d;
}

// A passing check costs the whole silence wait, so use it only where no later datagram would
// reveal an unwanted one.
void expectSilence(Endpoint& e, const char* what) {
  std::optional<Datagram> d = e.receive(SILENCE_WAIT_MS);
  EXPECT_FALSE(d.has_value()) << "unexpected datagram of " << (d ? d->bytes.size() : 0) << " bytes: " << what;
}

// Both quiet through one silence wait.
void expectSilenceAtBoth(Endpoint& a, Endpoint& b, const char* what) {
  // One sleep serves both endpoints. Anything sent meanwhile is queued at its socket, so the polls
  // that follow need no wait of their own.
  std::this_thread::sleep_for(std::chrono::milliseconds(SILENCE_WAIT_MS));
  for (Endpoint* e : {&a, &b}) {
    std::optional<Datagram> d = e->receive(0);
    EXPECT_FALSE(d.has_value()) << "unexpected datagram of " << (d ? d->bytes.size() : 0) << " bytes at port "
                                << e->port() << ": " << what;
  }
}

// ---- Writing ----

class WriteSizes : public ::testing::TestWithParam<size_t> {};

// Plays a controller that acknowledges each block once. A DATA packet below 516 bytes ends the
// transfer, so 1024 bytes take two full blocks and an empty DATA 3, and 0 bytes take a single
// empty DATA 1.
TEST_P(WriteSizes, SendsWrqThenEveryBlockAndAnEmptyOneAfterAFullLast) {
  const Bytes contents = pattern(GetParam());
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  // Port 69 lies below 1024, where binding can need a privilege. Stopping here gives a clear
  // failure instead of a script that hears nothing.
  ASSERT_TRUE(listen.bound());
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(2, "cfg.bin"), "WRQ");
        // The controller answers from a second socket, so the client has to take the transfer port
        // from the first answer and stop using port 69.
        Endpoint transfer;
        transfer.sendTo(ack(0), req.from);
        for (uint16_t block = 1;; ++block) {
          const Bytes expected = data(block, slice(contents, (block - 1) * 512u, 512));
          Datagram d = expectDatagram(transfer, expected, "DATA");
          // Ends the script at the first wrong block, as further ACKs would only produce failures
          // that follow from this one.
          if (d.bytes != expected) return;
          EXPECT_EQ(d.port(), req.port()) << "one socket for the whole transfer";
          transfer.sendTo(ack(block), req.from);
          // 516 is the 4 header bytes plus a full payload of 512.
          if (d.bytes.size() < 516) break;
        }
        expectSilence(transfer, "after the last ACK");
      },
      [&] { callSend(fake, contents); });
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
  EXPECT_JNI_CLEAN(fake);
}

// The sizes sit on both sides of the block edge, where an empty last block is needed or not. 3 *
// 512 + 77 adds a run of several full blocks and a partial one.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteSizes, ::testing::Values(0, 1, 511, 512, 513, 1024, 3 * 512 + 77));

// ---- Reading ----

class ReadSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(ReadSizes, SendsRrqAndAcksEveryBlockOnce) {
  const Bytes contents = pattern(GetParam(), 7);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  ASSERT_TRUE(listen.bound());
  // Set by the call and read only after withPeer has returned.
  std::optional<Bytes> result;
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(1, "cfg.bin"), "RRQ");
        Endpoint transfer;
        for (uint16_t block = 1;; ++block) {
          const Bytes payload = slice(contents, (block - 1) * 512u, 512);
          transfer.sendTo(data(block, payload), req.from);
          if (expectDatagram(transfer, ack(block), "ACK").bytes != ack(block)) return;
          // A full payload does not end the file. With 512 bytes the loop goes round again, and
          // slice() yields the empty block 2 that does.
          if (payload.size() < 512) break;
        }
        expectSilence(transfer, "after the last ACK");
      },
      [&] { result = callRecv(fake); });
  ASSERT_TRUE(result.has_value()) << fake.pendingMessage();
  EXPECT_EQ(*result, contents);
  EXPECT_FALSE(fake.pending());
  EXPECT_JNI_CLEAN(fake);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadSizes, ::testing::Values(0, 1, 511, 512, 513, 1024, 3 * 512 + 77));

// ---- Retransmission rules ----

TEST(TftpSend, RepeatedAckResendsTheBlockAnyOtherWrongNumberWaits) {
  // 1100 bytes make three blocks of 512, 512 and 76, so there is a middle block with a neighbour
  // on each side.
  const Bytes contents = pattern(1100);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(2, "cfg.bin"), "WRQ");
        Endpoint transfer;
        transfer.sendTo(ack(0), req.from);
        expectDatagram(transfer, data(1, slice(contents, 0, 512)), "DATA 1");
        transfer.sendTo(ack(0), req.from);  // the previous block's ACK again: DATA 1 was lost
        expectDatagram(transfer, data(1, slice(contents, 0, 512)), "DATA 1 again");
        transfer.sendTo(ack(1), req.from);
        expectDatagram(transfer, data(2, slice(contents, 512, 512)), "DATA 2");
        transfer.sendTo(ack(7), req.from);  // stale: no resend
        transfer.sendTo(ack(0), req.from);  // two blocks back: no resend either
        // No silence wait is needed after the two wrong ACKs: a resend drawn by either would reach
        // the controller ahead of DATA 3 and fail the next check.
        transfer.sendTo(ack(2), req.from);
        expectDatagram(transfer, data(3, slice(contents, 1024, 512)), "DATA 3 comes next, no DATA 2 between");
        transfer.sendTo(ack(3), req.from);
      },
      [&] { callSend(fake, contents); });
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
}

TEST(TftpSend, RepeatedAckZeroBeforeDataDoesNotResendTheWrq) {
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(2, "cfg.bin"), "WRQ");
        Endpoint transfer;
        transfer.sendTo(ack(1), req.from);  // wrong number while ACK 0 is awaited: wait
        // The WRQ went to port 69, so a second copy would show up at `listen`, not at `transfer`.
        expectSilence(listen, "no WRQ again");
        transfer.sendTo(ack(0), req.from);
        // With no contents, the empty DATA 1 is also the last block, and its ACK completes the
        // write.
        expectDatagram(transfer, data(1, {}), "DATA 1");
        transfer.sendTo(ack(1), req.from);
      },
      [&] { callSend(fake, {}); });
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
}

TEST(TftpRecv, RepeatedDataResendsTheLastAckAnyOtherWrongNumberWaits) {
  const Bytes contents = pattern(1100, 3);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  std::optional<Bytes> result;
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(1, "cfg.bin"), "RRQ");
        Endpoint transfer;
        transfer.sendTo(data(1, slice(contents, 0, 512)), req.from);
        expectDatagram(transfer, ack(1), "ACK 1");
        transfer.sendTo(data(1, slice(contents, 0, 512)), req.from);  // ACK 1 was lost
        expectDatagram(transfer, ack(1), "ACK 1 again");
        transfer.sendTo(data(9, pattern(512, 9)), req.from);  // stale: no ACK
        // This block follows the stale one directly. An ACK sent for the stale DATA would arrive
        // before ACK 2 and fail the next check.
        transfer.sendTo(data(2, slice(contents, 512, 512)), req.from);
        expectDatagram(transfer, ack(2), "ACK 2, no ACK 1 between");
        transfer.sendTo(data(3, slice(contents, 1024, 512)), req.from);
        expectDatagram(transfer, ack(3), "last ACK");
      },
      [&] { result = callRecv(fake); });
  ASSERT_TRUE(result.has_value()) << fake.pendingMessage();
  EXPECT_EQ(*result, contents) << "a repeated block is not appended twice";
}

// ---- Transfer address and strangers ----

TEST(TftpRecv, LearnsTheTransferPortAndAnswersStrangersWithError5) {
  // Two blocks of 512 and 188 bytes, so that strangers can interfere between them.
  const Bytes contents = pattern(700, 5);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  std::optional<Bytes> result;
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(1, "cfg.bin"), "RRQ");
        // Before anything was accepted: another host is no controller, whatever it sends.
        Endpoint otherHost("127.0.0.2");
        // This DATA has the awaited number 1 but other contents. If it were accepted, the result
        // would differ and the transfer would be tied to the wrong host.
        otherHost.sendTo(data(1, pattern(512, 66)), req.from);
        expectDatagram(otherHost, ERROR_UNKNOWN_TID, "ERROR 5 to another host");
        Endpoint transfer;
        transfer.sendTo(data(1, slice(contents, 0, 512)), req.from);
        expectDatagram(transfer, ack(1), "ACK 1 to the transfer port");
        // Now the transfer port is known: another port of the same host is a stranger, also
        // when its datagram is too long for the buffer.
        Endpoint samehost;
        // Number 2 is the one awaited now, so only the source port can tell this datagram from the
        // real block.
        samehost.sendTo(data(2, pattern(512, 77)), req.from);
        expectDatagram(samehost, ERROR_UNKNOWN_TID, "ERROR 5 to another port");
        // The source has to be judged before the length. The same oversize datagram from the
        // transfer port ends the call, as the failure table shows, while from a stranger it must
        // leave the transfer running.
        samehost.sendTo(pattern(600), req.from);
        expectDatagram(samehost, ERROR_UNKNOWN_TID, "ERROR 5 for an oversize datagram");
        listen.sendTo(data(2, pattern(512, 78)), req.from);
        expectDatagram(listen, ERROR_UNKNOWN_TID, "port 69 is no transfer port any more");
        transfer.sendTo(data(2, slice(contents, 512, 512)), req.from);
        expectDatagram(transfer, ack(2), "the transfer goes on");
        // `samehost` got one ERROR 5 for each of its two datagrams, both already received above,
        // so anything further would be surplus.
        expectSilence(samehost, "strangers hear nothing else");
      },
      [&] { result = callRecv(fake); });
  ASSERT_TRUE(result.has_value()) << fake.pendingMessage();
  EXPECT_EQ(*result, contents);
}

TEST(TftpSend, StrangersAcksAreAnsweredWithError5AndIgnored) {
  const Bytes contents = pattern(600);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(2, "cfg.bin"), "WRQ");
        Endpoint otherHost("127.0.0.3");
        // ACK 0 is just what the client awaits. Taking it would send DATA 1 to this host instead
        // of an ERROR 5.
        otherHost.sendTo(ack(0), req.from);
        expectDatagram(otherHost, ERROR_UNKNOWN_TID, "ERROR 5 to another host");
        Endpoint transfer;
        transfer.sendTo(ack(0), req.from);
        expectDatagram(transfer, data(1, slice(contents, 0, 512)), "DATA 1");
        Endpoint samehost;
        samehost.sendTo(ack(1), req.from);
        expectDatagram(samehost, ERROR_UNKNOWN_TID, "ERROR 5 to another port");
        // The stranger's ACK 1 carried the awaited number, so accepting it would have brought DATA
        // 2 to `transfer` at once.
        expectSilence(transfer, "a stranger's ACK moves nothing");
        transfer.sendTo(ack(1), req.from);
        expectDatagram(transfer, data(2, slice(contents, 512, 512)), "DATA 2");
        transfer.sendTo(ack(2), req.from);
      },
      [&] { callSend(fake, contents); });
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
}

// ---- Failures ----

struct FailureCase {
  // Becomes part of the test's name, with characters other than letters and digits replaced.
  const char* name;
  Bytes answer;
  bool atRequest;       // the answer to the request (nothing learnt yet) or to the first block
  const char* message;  // null: the direction's "no ack received" / "no DATA received"
  bool errorSentBack;   // ERROR 0 goes to port 69 (at the request) or to the transfer port
};

// Rows fall into four groups. An ERROR passes its text on and gets no reply; bytes that are not
// UTF-8 turn into "?", so 0xC3 followed by 'd' loses only itself, as 'd' cannot continue it. Fewer
// than 4 bytes give the EBADOP text, even when an opcode can be read. A whole packet of an
// unexpected opcode gives the direction's own message without a reply. One byte above 516 gives
// the general failure. Short and oversize datagrams are answered with ERROR 0.
const FailureCase FAILURE_CASES[] = {
    {"error text", errorPacket(1, "File not found"), true, "File not found", false},
    {"error text later", errorPacket(3, "Disk full or allocation exceeded"), false, "Disk full or allocation exceeded",
     false},
    {"error text without its 0 byte", error(2, Bytes{'d', 'e', 'n', 'i', 'e', 'd'}), false, "denied", false},
    {"error text of invalid UTF-8", error(0, Bytes{'b', 0xFF, 'a', 0xC3, 'd', 0}), true, "b?a?d", false},
    {"empty error text", error(4, {}), false, "", false},
    {"empty datagram", {}, true, EBADOP_FAILED, true},
    {"1 byte", {0x00}, false, EBADOP_FAILED, true},
    {"3 bytes", {0x00, 0x03, 0x00}, true, EBADOP_FAILED, true},
    {"3 bytes later", {0x00, 0x04, 0x00}, false, EBADOP_FAILED, true},
    {"opcode 9", {0x00, 0x09, 0x00, 0x01}, false, nullptr, false},
    {"an RRQ", request(1, "x"), true, nullptr, false},
    {"oversize datagram", cat(data(1, pattern(512)), {0x01}), true, TRANSACTION_FAILED, true},
    {"oversize datagram later", cat(data(2, pattern(512)), {0x01}), false, TRANSACTION_FAILED, true},
};

// Each row runs once as a read and once as a write, the bool being true for a write.
class Failures : public ::testing::TestWithParam<std::tuple<FailureCase, bool>> {};

TEST_P(Failures, RaiseTheirTextAndSendError0WhereDue) {
  const auto& [c, writing] = GetParam();
  const Bytes contents = pattern(1000);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  std::optional<Bytes> result;
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(writing ? 2 : 1, "cfg.bin"), "request");
        Endpoint transfer;
        if (!c.atRequest) {
          // Brings the client one block further, so that it has learnt the transfer port and
          // awaits the answer to its first block.
          transfer.sendTo(writing ? ack(0) : data(1, slice(contents, 0, 512)), req.from);
          expectDatagram(transfer, writing ? data(1, slice(contents, 0, 512)) : ack(1), "first block");
        }
        transfer.sendTo(c.answer, req.from);
        // A bad first answer does not teach the client its sender's port. Its ERROR 0 therefore
        // goes to port 69, although the datagram came from `transfer`.
        Endpoint& learnt = c.atRequest ? listen : transfer;
        if (c.errorSentBack) {
          expectDatagram(learnt, ERROR_UNDEFINED, "ERROR 0 to the server address of the moment");
        }
        // Watching both sockets also catches an ERROR sent to the wrong one of the two, and a
        // reply where the row expects none.
        expectSilenceAtBoth(listen, transfer, "nothing more");
      },
      [&] {
        if (writing) {
          callSend(fake, contents);
        } else {
          result = callRecv(fake);
        }
      });
  // A write never sets the result, so this line tests something only for reads.
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(fake.pendingClass(), writing ? WRITE_EXCEPTION : READ_EXCEPTION);
  EXPECT_EQ(fake.pendingMessage(), c.message ? c.message : (writing ? "no ack received" : "no DATA received"));
  EXPECT_JNI_CLEAN(fake);
}

// Test names may hold only letters, digits and underscores and must be unique, hence the
// replacement and the index. A read of "3 bytes later" becomes "read_3_bytes_later_" and its
// index.
INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::Combine(::testing::ValuesIn(FAILURE_CASES), ::testing::Bool()),
                         [](const auto& param) {
                           std::string n = std::string(std::get<1>(param.param) ? "write_" : "read_") +
                                           std::get<0>(param.param).name;
                           for (char& ch : n) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n + "_" + std::to_string(param.index);
                         });

TEST(TftpTransfers, AnErrorText512BytesLongWithoutTerminatorIsTakenWhole) {
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  const Bytes text(512, 'e');
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(1, "cfg.bin"), "RRQ");
        Endpoint transfer;
        // 4 header bytes and 512 of text fill the largest packet of 516 exactly. With no 0 byte to
        // stop at, the end of the text can come only from the received length.
        transfer.sendTo(error(0, text), req.from);
      },
      [&] { EXPECT_FALSE(callRecv(fake).has_value()); });
  EXPECT_EQ(fake.pendingMessage(), std::string(512, 'e'));
}

TEST(TftpTransfers, FileNamesUpTo507BytesGoOutLongerOnesAreRefusedBeforeAnythingIsSent) {
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "tftpSend" : "tftpRecv");
    Endpoint listen("127.0.0.1", 69);
    // 2 opcode bytes, 507 of name, a 0, "octet" and another 0 make 516, the largest packet. One
    // more character no longer fits.
    const std::string longest(507, 'n');
    FakeJni fake;
    withPeer(
        [&] {
          Datagram req = expectDatagram(listen, request(writing ? 2 : 1, longest), "a request of 516 bytes");
          EXPECT_EQ(req.bytes.size(), 516u);
          // Answering with an ERROR ends the call at once, so the test needs no transfer and no
          // answer wait.
          listen.sendTo(errorPacket(2, "Access violation"), req.from);
        },
        [&] {
          if (writing) {
            callSend(fake, pattern(10), longest);
          } else {
            callRecv(fake, longest);
          }
        });
    EXPECT_EQ(fake.pendingMessage(), "Access violation");

    // A new fake, because the first still has its exception pending.
    FakeJni refused;
    if (writing) {
      callSend(refused, pattern(10), longest + "n");
    } else {
      EXPECT_FALSE(callRecv(refused, longest + "n").has_value());
    }
    EXPECT_EQ(refused.pendingClass(), writing ? WRITE_EXCEPTION : READ_EXCEPTION);
    EXPECT_EQ(refused.pendingMessage(), "file name too long for a TFTP request");
    EXPECT_JNI_CLEAN(refused);
    // `listen` stayed bound during the refused call, so a request sent then would still be queued
    // here.
    expectSilence(listen, "nothing was sent");
  }
}

TEST(TftpTransfers, NullArgumentsReturnAtOnce) {
  FakeJni fake;
  jstring s = fake.string("127.0.0.1");
  jbyteArray a = fake.byteArray(Bytes{1});
  // Each argument is null in turn while the others are valid, so one missing check cannot hide
  // behind another.
  KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), nullptr, s, a);
  KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), s, nullptr, a);
  KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), s, s, nullptr);
  EXPECT_EQ(KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), nullptr, s), nullptr);
  EXPECT_EQ(KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), s, nullptr), nullptr);
  EXPECT_FALSE(fake.pending());
  // The null checks come before any string is fetched, and they return without raising anything.
  EXPECT_EQ(fake.calls("GetStringUTFChars"), 0);
  EXPECT_JNI_CLEAN(fake);
}

TEST(TftpTransfers, NoSocketRaisesSocketCreationFailed) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (bool writing : {false, true}) {
    FakeJni fake;
    // The arguments are made before the limit is lowered, so that only the call itself runs under
    // it.
    jstring host = fake.string("127.0.0.1");
    jstring name = fake.string("cfg.bin");
    jbyteArray contents = fake.byteArray(Bytes{1, 2});
    // No descriptor left: the lowest free one is the limit.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    // Closing the copy frees that number again; it is the one the next socket would get.
    close(lowestFree);
    rlimit tight = saved;
    // The limit is one above the highest number allowed. If 5 is the lowest free one, a limit of 5
    // permits 0 to 4, all in use, and socket() fails. Only the soft limit is lowered, so it can be
    // raised again without privilege.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    jbyteArray out = nullptr;
    if (writing) {
      KQ_ENTRY(tftpSend)(fake.env(), fake.cls(), host, name, contents);
    } else {
      out = KQ_ENTRY(tftpRecv)(fake.env(), fake.cls(), host, name);
    }
    // Restored before the other checks, so that neither reporting nor the next round runs short of
    // descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fake.pendingClass(), writing ? WRITE_EXCEPTION : READ_EXCEPTION);
    EXPECT_EQ(fake.pendingMessage(), "Socket Creation failed");
    EXPECT_JNI_CLEAN(fake);
  }
}

TEST(TftpTransfers, AHostNameIsNotResolvedAndTheSendsFail) {
  // inet_addr turns the text into 255.255.255.255, where the socket may not send.
  FakeJni fake;
  EXPECT_FALSE(callRecv(fake, "cfg.bin", "localhost").has_value());
  EXPECT_EQ(fake.pendingClass(), READ_EXCEPTION);
  EXPECT_EQ(fake.pendingMessage(), TRANSACTION_FAILED);
  EXPECT_JNI_CLEAN(fake);
}

// ---- More than 65535 blocks ----

constexpr size_t PAST_WRAP = 65536u * 512 + 100;  // blocks 1 to 65535, 0, and a short block 1

TEST(TftpRecv, BlockNumbersWrapFrom65535ToZeroAndALostAckAtTheWrapCostsOneAnswerWait) {
  const Bytes contents = pattern(PAST_WRAP, 11);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  std::optional<Bytes> result;
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(1, "big"), "RRQ");
        Endpoint transfer;
        // The file offset is kept apart from the block number, which starts over at 0 and no
        // longer tells the position after the wrap.
        size_t position = 0;
        // The 32-bit counter tells the two blocks numbered 1 apart. 65536 goes out as block 0 and
        // 65537 as block 1, with the last 100 bytes.
        for (uint32_t i = 1;; ++i, position += 512) {
          const uint16_t block = static_cast<uint16_t>(i);
          const Bytes payload = slice(contents, position, 512);
          transfer.sendTo(data(block, payload), req.from);
          if (expectDatagram(transfer, ack(block), "ACK").bytes != ack(block)) return;
          if (i == 65535) {
            // The ACK of block 65535 lost, seen from the controller: it repeats that block
            // while block 0 is awaited. No block is the previous of block 0, so the repeat
            // is stale; the ACK goes out again when its answer wait runs out.
            transfer.sendTo(data(65535, payload), req.from);
            const auto since = std::chrono::steady_clock::now();
            expectDatagram(transfer, ack(65535), "ACK 65535 again");
            // The answer wait is 5 s, and this clock starts slightly after the client's, hence the
            // slack. An ACK drawn by the repeated block would come almost at once and fail here.
            EXPECT_GE(std::chrono::steady_clock::now() - since, std::chrono::milliseconds(4500));
          }
          if (payload.size() < 512) break;
        }
      },
      [&] { result = callRecv(fake, "big"); });
  ASSERT_TRUE(result.has_value()) << fake.pendingMessage();
  EXPECT_TRUE(*result == contents);
}

TEST(TftpSend, BlockNumbersWrapFrom65535ToZeroAndALostDataAtTheWrapCostsOneAnswerWait) {
  // 65537 blocks, the last with 100 bytes, so the sender passes number 0 and uses number 1 a
  // second time.
  const Bytes contents = pattern(PAST_WRAP, 12);
  FakeJni fake;
  Endpoint listen("127.0.0.1", 69);
  Bytes received;
  withPeer(
      [&] {
        Datagram req = expectDatagram(listen, request(2, "big"), "WRQ");
        Endpoint transfer;
        transfer.sendTo(ack(0), req.from);
        for (uint32_t i = 1;; ++i) {
          const uint16_t block = static_cast<uint16_t>(i);
          std::optional<Datagram> d = transfer.receive();
          ASSERT_TRUE(d.has_value());
          // Guards the header comparison and the step past 4 bytes when the payload is appended.
          ASSERT_GE(d->bytes.size(), 4u);
          // Compares only opcode and block number; the payloads are collected and checked as a
          // whole at the end.
          ASSERT_EQ(slice(d->bytes, 0, 4), slice(data(block, {}), 0, 4)) << "block " << i;
          if (i == 65536) {
            // DATA 0 lost, seen from the controller. No block is the previous of block 0, so
            // its repeated ACK 65535 is stale; DATA 0 goes out again on its clock.
            transfer.sendTo(ack(65535), req.from);
            const auto since = std::chrono::steady_clock::now();
            expectDatagram(transfer, d->bytes, "DATA 0 again");
            EXPECT_GE(std::chrono::steady_clock::now() - since, std::chrono::milliseconds(4500));
          }
          // The second copy of DATA 0 was used up by the check above and is not appended, so each
          // block enters `received` once.
          received.insert(received.end(), d->bytes.begin() + 4, d->bytes.end());
          transfer.sendTo(ack(block), req.from);
          // Block 65537 has 104 bytes and ends the loop, after its ACK has gone out so that the
          // client can finish.
          if (d->bytes.size() < 516) break;
        }
      },
      [&] { callSend(fake, contents, "big"); });
  EXPECT_FALSE(fake.pending()) << fake.pendingMessage();
  EXPECT_TRUE(received == contents);
}

}  // namespace
