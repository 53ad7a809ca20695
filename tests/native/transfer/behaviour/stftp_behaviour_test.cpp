// STFTP on the core (stftpWriteFile, stftpReadFile) against a scripted controller on the fake
// clock: every size around the block boundaries, plain and encrypted (against the stream of
// ofb_reference.h), the wrap, the drain after the last ACK, every unexpected answer and the
// silent controller.
#include <gtest/gtest.h>

#include <memory>

#include "ofb_reference.h"
#include "platform/address_conversions.h"
#include "transfer/stftp_transfer.h"
#include "transfer_case.h"

namespace {

using namespace packets;
using namespace transfer_case;

constexpr int64_t FRAME_TIMEOUT_MS = FRAME_TIMEOUT_SECONDS * 1000;


Bytes ofb(const Bytes& data) { return ofb_reference::stream(data); }

struct StftpCase {
  std::string name;
  bool writing;
  bool large;
  bool encrypted;
  Bytes contents;  // written, or what a read must give
  Script script;
  Expected expected;
  Bytes arrayAfter;  // a write: what the caller's array holds afterwards (empty: as it came)
  std::string fileName = "cfg";
};



TransferRequest requestOf(const StftpCase& c) {
  return {"127.0.0.1", c.fileName.c_str(),
          stftpTransport(AddressFamily::Ipv4, c.large ? BlockSize::Large : BlockSize::Small,
                         c.encrypted ? Encryption::Encrypted : Encryption::Plain)};
}

void runStftp(const StftpCase& c, StreamBounds bounds) {
  installAddressConversions();
  Peer peer(c.script);
  Bytes array = c.contents;
  std::unique_ptr<TransferResult> result = play(
      peer,
      [&](TransferResult* r) {
        if (c.writing) {
          stftpWriteFile(requestOf(c), array.data(), array.size(), r);
        } else {
          stftpReadFile(requestOf(c), r);
        }
      },
      c.expected, bounds);
  if (c.writing) {
    EXPECT_TRUE(array == (c.arrayAfter.empty() ? c.contents : c.arrayAfter)) << "the caller's array afterwards";
  } else if (!transferFailed(*result)) {
    EXPECT_TRUE(fileOf(*result) == c.contents) << "the file read";
  }
  transferResultFree(result.get());
}

// Serves `stream` in blocks of `block` bytes as DATA `dataOpcode`, each after the ACK of the one
// before, and closes after the ACK of the last.
Script serving(const Bytes& stream, size_t block, unsigned dataOpcode) {
  auto served = std::make_shared<size_t>(0);
  return [stream, block, dataOpcode, served](Peer& p, const Bytes& packet, size_t index) {
    if (index > 0 && packet != ack(static_cast<unsigned>(*served))) return;
    if (index > 0 && *served * block > stream.size()) return p.close();
    ++*served;
    p.answer(data(static_cast<unsigned>(*served), slice(stream, (*served - 1) * block, block), dataOpcode));
  };
}

// Acknowledges the WRQ and each DATA; closes after the ACK of a short one.
Script acknowledging(size_t block) {
  return [block](Peer& p, const Bytes& packet, size_t index) {
    p.answer(ack(index == 0 ? 0 : numberOf(packet)));
    if (index > 0 && packet.size() - 4 < block) p.close();
  };
}

// What a well-behaved read puts on the wire: the request and one ACK a block.
std::function<void(const std::vector<Sent>&)> requestAndAcks(unsigned opcode, size_t blocks) {
  return [opcode, blocks](const std::vector<Sent>& wire) {
    ASSERT_EQ(wire.size(), blocks + 1);
    EXPECT_EQ(wire[0].packet, request(opcode, "cfg"));
    for (size_t k = 1; k <= blocks; ++k) ASSERT_EQ(wire[k].packet, ack(static_cast<unsigned>(k))) << "ACK " << k;
  };
}
// And a write: the request and the stream in DATA of `opcode`.
std::function<void(const std::vector<Sent>&)> requestAndData(unsigned requestOpcode, unsigned opcode,
                                                              const Bytes& stream, size_t block) {
  return [=](const std::vector<Sent>& wire) {
    const size_t blocks = stream.size() / block + 1;
    ASSERT_EQ(wire.size(), blocks + 1);
    EXPECT_EQ(wire[0].packet, request(requestOpcode, "cfg"));
    for (size_t k = 1; k <= blocks; ++k) {
      ASSERT_EQ(wire[k].packet, data(static_cast<unsigned>(k), slice(stream, (k - 1) * block, block), opcode))
          << "DATA " << k;
    }
  };
}

std::vector<StftpCase> sizeCases() {
  std::vector<StftpCase> cases;
  for (bool encrypted : {false, true}) {
    for (bool large : {false, true}) {
      const size_t block = large ? STFTP_LARGE_BLOCK : STFTP_SMALL_BLOCK;
      const unsigned flag = encrypted ? 0x8000 : 0;
      const std::string how = std::string(encrypted ? "encrypted " : "plain ") + (large ? "large " : "small ");
      for (size_t size : {0, 1, 511, 512, 1024, 16380, 16381, 3 * 16380 + 7}) {
        const Bytes file = pattern(size, static_cast<uint32_t>(size));
        const Bytes stream = encrypted ? ofb(file) : file;
        cases.push_back({how + "read " + std::to_string(size), false, large, encrypted, file,
                         serving(stream, block, flag | 3), {.checkWire = requestAndAcks(flag | 1, size / block + 1)}});
      }
      for (size_t size : {0, 1, 512, 600, 1024, 16380, 16381, 2 * 16380}) {
        const Bytes file = pattern(size, static_cast<uint32_t>(size) + 7);
        const Bytes stream = encrypted ? ofb(file) : file;
        // The encrypted send works in place: the caller's array holds what went out.
        cases.push_back({how + "write " + std::to_string(size), true, large, encrypted, file, acknowledging(block),
                         {.checkWire = requestAndData(flag | 2, flag | 3, stream, block)}, stream});
      }
    }
  }
  return cases;
}

using SizeRows = RowsUnderBounds<StftpCase, sizeCases>;
class StftpSizes : public ::testing::TestWithParam<RowUnderBounds> {};
TEST_P(StftpSizes, EveryBlockOnceAndTheStreamAsOne) { runStftp(SizeRows::row(GetParam()), std::get<1>(GetParam())); }
INSTANTIATE_TEST_SUITE_P(Table, StftpSizes, SizeRows::all(), SizeRows::Name());

// ---- The stream, the wrap, the end of a transfer ----

// Answers by the index of the library's packet; `close` after the last.
Script answers(std::vector<std::vector<Bytes>> table, bool closeAfter = true) {
  return [table = std::move(table), closeAfter](Peer& p, const Bytes&, size_t index) {
    if (index < table.size()) {
      for (const Bytes& packet : table[index]) p.answer(packet);
    }
    if (closeAfter && index + 1 == table.size()) p.close();
  };
}

Sent toController(const Bytes& p, int64_t at = 0) { return {at, Party::Controller, p}; }

std::vector<StftpCase> streamCases() {
  const Bytes first = pattern(512, 4), second = pattern(100, 5);
  const Bytes large = pattern(2 * 16380 + 100, 3);
  const Bytes file3000 = pattern(3000, 7);
  const Bytes small = slice(file3000, 0, 512);
  const Bytes file100 = pattern(100, 9);
  const Bytes wrap = pattern(65537 * 512 + 3, 6);  // the last full block is number 0, the short one 1
  // A controller on small blocks against a large-block read: its first block is short there and
  // taken as the last. What it does after ACK 1 tells whether the file was whole.
  auto smallBlockController = [file3000](std::function<void(Peer&)> afterAck1) {
    return [file3000, afterAck1](Peer& p, const Bytes&, size_t index) {
      if (index == 0) p.answer(data(1, slice(file3000, 0, 512)));
      if (index == 1) afterAck1(p);
    };
  };
  const std::vector<Sent> rrqAndAck1 = {toController(request(1, "cfg")), toController(ack(1))};
  const Expected whole{.wire = rrqAndAck1};
  const Expected notWhole{READ_FAILURE, "invalid block received", rrqAndAck1};
  // After the last ACK: bytes that are no frame, a frame, and the close later.
  auto trailing = [](Peer& p) {
    p.answerBytes(pattern(3000, 10));
    p.answer(errorPacket(0, "ignored"));
    p.close(400);
  };
  return {
      // With large blocks DATA 2 starts 12 bytes into a keystream block: a stream restarted for
      // each block would get every block after the first wrong.
      {"the keystream runs on across payloads", false, true, true, large, serving(ofb(large), 16380, 0x8003),
       {.checkWire = requestAndAcks(0x8001, 3)}},
      // An encrypted read takes an unflagged DATA as it is, and it does not move the keystream.
      {"an unflagged payload in an encrypted read is plain and skips the stream", false, false, true,
       cat({first, second}), answers({{data(1, first)}, {data(2, ofb(second), 0x8003)}, {}}),
       {.wire = {toController(request(0x8001, "cfg")), toController(ack(1)), toController(ack(2))}}},
      {"block numbers wrap after 65535", false, false, false, wrap, serving(wrap, 512, 3),
       {.checkWire = requestAndAcks(1, 65538)}},
      {"the longest file name travels whole", false, false, false, {}, answers({{data(1, {})}, {}}),
       {.wire = {toController(request(1, std::string(507, 'q'))), toController(ack(1))}}, {}, std::string(507, 'q')},
      {"a small-block controller that hangs up: the file was whole", false, true, false, small,
       smallBlockController([](Peer& p) { p.close(); }), whole},
      {"a small-block controller going on with DATA 2", false, true, false, {},
       smallBlockController([file3000](Peer& p) { p.answer(data(2, slice(file3000, 512, 512))); }), notWhole},
      {"a small-block controller sending DATA 2 in pieces", false, true, false, {},
       smallBlockController([file3000](Peer& p) {
         const Bytes frame = cat({u16(516), data(2, slice(file3000, 512, 512))});
         for (size_t at = 0; at < frame.size(); at += 100) p.answerBytes(slice(frame, at, 100), 5 * (at / 100));
       }),
       {READ_FAILURE, "invalid block received", rrqAndAck1, nullptr, 25}},
      {"a small-block controller sending a flagged DATA 2", false, true, false, {},
       smallBlockController([](Peer& p) { p.answer(data(2, pattern(512), 0x8003)); }), notWhole},
      {"a small-block controller starting DATA 2 and hanging up", false, true, false, small,
       smallBlockController([file3000](Peer& p) {
         p.answerBytes(cat({u16(516), slice(file3000, 0, 100)}));
         p.close();
       }),
       whole},
      {"a small-block controller sending other frames and junk", false, true, false, small,
       smallBlockController([](Peer& p) {
         p.answer(ack(2));
         p.answer(data(3, pattern(20)));
         p.answer(data(1, pattern(512)));
         p.answer({0, 3, 0});
         p.close();
       }),
       whole},
      // Nothing is reported before the controller closes, and what it sends after the last ACK
      // is thrown away.
      {"a read waits for the close and drops trailing bytes", false, false, false, file100,
       [file100, trailing](Peer& p, const Bytes&, size_t index) {
         if (index == 0) p.answer(data(1, file100));
         if (index == 1) trailing(p);
       },
       {.wire = {toController(request(1, "cfg")), toController(ack(1))}, .endsAt = 400}},
      {"a write waits for the close and drops trailing bytes", true, false, false, file100,
       [trailing](Peer& p, const Bytes& packet, size_t index) {
         p.answer(ack(index == 0 ? 0 : numberOf(packet)));
         if (index == 1) trailing(p);
       },
       {.wire = {toController(request(2, "cfg")), toController(data(1, file100))}, .endsAt = 400}},
      // The drain's bounds against a controller that never closes: its total time, or its bytes.
      {"the drain ends when its total time runs out", false, false, false, file100,
       [file100](Peer& p, const Bytes&, size_t index) {
         if (index == 0) p.answer(data(1, file100));
         if (index != 1) return;
         for (int k = 1; k <= 100; ++k) p.answerBytes({0x55}, 1000 * k);
       },
       {.wire = {toController(request(1, "cfg")), toController(ack(1))},
        .endsAt = static_cast<int64_t>(DRAIN_TOTAL_MILLISECONDS)}},
      {"the drain ends when its byte bound runs out", false, false, false, file100,
       [file100](Peer& p, const Bytes&, size_t index) {
         if (index == 0) p.answer(data(1, file100));
         if (index != 1) return;
         for (size_t k = 0; k <= DRAIN_MAX_BYTES / 4096; ++k) p.answerBytes(Bytes(4096, 0xAA));
       },
       {.wire = {toController(request(1, "cfg")), toController(ack(1))}}},
  };
}

using StreamRows = RowsUnderBounds<StftpCase, streamCases>;
class StftpStream : public ::testing::TestWithParam<RowUnderBounds> {};
TEST_P(StftpStream, TheTransferEndsAsTheControllerSays) {
  runStftp(StreamRows::row(GetParam()), std::get<1>(GetParam()));
}
INSTANTIATE_TEST_SUITE_P(Table, StftpStream, StreamRows::all(), StreamRows::Name());

// ---- Failures ----

// What a failure raises and what the client writes afterwards: the ERROR frame (27 bytes with
// its prefix) after a failed exchange, nothing after a refused answer.
struct FailureAnswer {
  const char* name;
  bool writing;
  std::function<void(Peer&)> answer;  // to the request
  bool afterFirstBlock;               // answer the first block normally, then the above
  std::string message;
  bool errorFrameBack;
};

std::vector<StftpCase> failureCases() {
  const Bytes full = pattern(512, 8);
  auto frame = [](Bytes packet) { return [packet](Peer& p) { p.answer(packet); }; };
  const Bytes badText = errorPacket(2, std::string("no") + "\xC0\x80\xFF!");
  // clang-format off
  const std::vector<FailureAnswer> answers = {
      {"ERROR to a read", false, frame(errorPacket(1, "File not found")), false, "File not found", false},
      {"ERROR to a write", true, frame(errorPacket(2, "Access violation")), false, "Access violation", false},
      {"ERROR text without its 0", false, frame(error(0, bytesOf("cut"))), false, "cut", false},
      {"ERROR text made valid", false, frame(badText), false, std::string("no") + "\xC0\x80" + "?!", false},
      {"ERROR during a read", false, frame(errorPacket(3, "full")), true, "full", false},
      {"ERROR during a write", true, frame(errorPacket(3, "full")), true, "full", false},
      {"ACK to a read", false, frame(ack(1)), false, "no DATA received", false},
      {"RRQ to a read", false, frame(request(1, "x")), false, "no DATA received", false},
      {"flagged ACK", true, frame(ack(0, 0x8004)), false, "no ack received", false},
      {"DATA to a write", true, frame(data(0, {})), false, "no ack received", false},
      {"flagged ERROR is no ERROR", true, frame(cat({u16(0x8005), u16(0), Bytes{'x', 0}})), false, "no ack received", false},
      {"DATA 2 first", false, frame(data(2, {})), false, "invalid block received", false},
      {"repeated DATA", false, frame(data(1, full)), true, "invalid block received", false},
      {"ACK 1 to the WRQ", true, frame(ack(1)), false, "invalid block received", false},
      {"repeated ACK", true, frame(ack(0)), true, "invalid block received", false},
      {"flagged DATA in a plain read", false, frame(data(1, bytesOf("secret"), 0x8003)), false, UNEXPECTED_ENCRYPTED_DATA_MESSAGE, false},
      {"empty frame", false, frame({}), false, EBADOP, true},
      {"2-byte frame", false, frame({0, 3}), false, EBADOP, true},
      {"3-byte frame to a write", true, frame({0, 4, 0}), false, EBADOP, true},
      {"1-byte frame mid-read", false, frame({3}), true, EBADOP, true},
      {"frame over capacity", false, frame(data(1, pattern(513))), false, FAILED, true},
      {"16384-byte frame to small blocks", true, frame(data(0, pattern(16380), 4)), false, FAILED, true},
      {"close instead of an answer", false, [](Peer& p) { p.close(); }, false, FAILED, true},
      {"close in the middle of a frame", true, [](Peer& p) { p.answerBytes({0, 4, 0, 4}); p.close(); }, false, FAILED, true},
      {"a failed receive", false, [](Peer& p) { p.failReceive(); }, false, FAILED, true},
  };
  // clang-format on
  std::vector<StftpCase> cases;
  const Bytes contents = pattern(700);
  for (const FailureAnswer& f : answers) {
    std::vector<Sent> wire{toController(request(f.writing ? 2 : 1, "cfg"))};
    if (f.afterFirstBlock) wire.push_back(toController(f.writing ? data(1, slice(contents, 0, 512)) : ack(1)));
    if (f.errorFrameBack) wire.push_back(toController(ERROR_UNDEFINED));
    Script script = [f, full](Peer& p, const Bytes&, size_t index) {
      if (index == 0 && f.afterFirstBlock) return p.answer(f.writing ? ack(0) : data(1, full));
      if (index == (f.afterFirstBlock ? 1u : 0u)) f.answer(p);
    };
    cases.push_back({f.name, f.writing, false, false, f.writing ? contents : Bytes{}, script,
                     {f.writing ? WRITE_FAILURE : READ_FAILURE, f.message, wire}});
  }
  // A silent controller is given up after the frame wait, and told so.
  cases.push_back({"a silent controller is given up after sixty seconds", false, false, false, {}, nullptr,
                   {READ_FAILURE, FAILED, {toController(request(1, "cfg")), toController(ERROR_UNDEFINED, FRAME_TIMEOUT_MS)},
                    nullptr, FRAME_TIMEOUT_MS}});
  // A frame must be whole within the frame wait from the start of its wait: a controller that
  // trickles one, a byte every 20 s, is never silent for a whole wait and still fails as a
  // silent one does, at 60 s.
  auto trickled = [](Bytes packet) {
    return [packet](Peer& p) {
      const Bytes whole = cat({u16(static_cast<unsigned>(packet.size())), packet});
      for (size_t k = 0; k < whole.size(); ++k) p.answerBytes({whole[k]}, 20000 * static_cast<int64_t>(k + 1));
    };
  };
  cases.push_back({"a DATA frame trickled a byte every 20 s fails at sixty seconds", false, false, false, {},
                   [trickled](Peer& p, const Bytes&, size_t index) {
                     if (index == 0) trickled(data(1, pattern(100)))(p);
                   },
                   {READ_FAILURE, FAILED, {toController(request(1, "cfg")), toController(ERROR_UNDEFINED, FRAME_TIMEOUT_MS)},
                    nullptr, FRAME_TIMEOUT_MS}});
  cases.push_back({"an ACK frame trickled a byte every 20 s fails at sixty seconds", true, false, false, pattern(700),
                   [trickled](Peer& p, const Bytes&, size_t index) {
                     if (index == 0) p.answer(ack(0));
                     if (index == 1) trickled(ack(1))(p);
                   },
                   {WRITE_FAILURE, FAILED,
                    {toController(request(2, "cfg")), toController(data(1, slice(pattern(700), 0, 512))),
                     toController(ERROR_UNDEFINED, FRAME_TIMEOUT_MS)},
                    nullptr, FRAME_TIMEOUT_MS}});
  cases.push_back({"a connect that fails", false, false, false, {}, nullptr, {READ_FAILURE, "connect failed", {}}});
  // A failed encrypted send gives the caller its array back as it was, so that a retry with the
  // same array sends the file and not ciphertext.
  struct Unfinished {
    const char* name;
    bool large;
    std::function<void(Peer&)> afterTwoBlocks;
    std::string message;
  };
  const std::vector<Unfinished> unfinished = {
      {"ERROR after DATA 2", false, [](Peer& p) { p.answer(errorPacket(3, "Disk full")); }, "Disk full"},
      {"cut after DATA 2", false, [](Peer& p) { p.close(); }, FAILED},
      {"wrong ACK", true, [](Peer& p) { p.answer(ack(7)); }, "invalid block received"},
      {"flagged ACK", true, [](Peer& p) { p.answer(ack(2, 0x8004)); }, "no ack received"},
  };
  for (const Unfinished& u : unfinished) {
    const size_t block = u.large ? STFTP_LARGE_BLOCK : STFTP_SMALL_BLOCK;
    const Bytes file = pattern(3 * block + 100, 13);
    const Bytes stream = ofb(file);
    std::vector<Sent> wire{toController(request(0x8002, "cfg"))};
    for (unsigned k = 1; k <= 2; ++k) wire.push_back(toController(data(k, slice(stream, (k - 1) * block, block), 0x8003)));
    if (u.message == FAILED) wire.push_back(toController(ERROR_UNDEFINED));
    cases.push_back({std::string("a failed encrypted send leaves the array as it was: ") + u.name, true, u.large, true,
                     file,
                     [u](Peer& p, const Bytes&, size_t index) {
                       if (index < 2) p.answer(ack(static_cast<unsigned>(index)));
                       if (index == 2) u.afterTwoBlocks(p);
                     },
                     {WRITE_FAILURE, u.message, wire}});
  }
  return cases;
}

using FailureRows = RowsUnderBounds<StftpCase, failureCases>;
class StftpFailures : public ::testing::TestWithParam<RowUnderBounds> {};
TEST_P(StftpFailures, EveryUnexpectedAnswerEndsTheTransferWithItsMessage) {
  const StftpCase& c = FailureRows::row(GetParam());
  const StreamBounds bounds = std::get<1>(GetParam());
  if (c.name == "a connect that fails") {
    // The one row whose fault is on the library's side of the scene.
    installAddressConversions();
    Peer peer(nullptr);
    peer.connectFails = true;
    std::unique_ptr<TransferResult> result = play(
        peer, [](TransferResult* r) { stftpReadFile(STFTP_CFG, r); }, c.expected, bounds);
    EXPECT_EQ(peer.connectedTo.size(), 1u);
    return;
  }
  runStftp(c, bounds);
}
INSTANTIATE_TEST_SUITE_P(Table, StftpFailures, FailureRows::all(), FailureRows::Name());

// The library's own frame going out a byte every 20 s or 25 s (a controller that reads that
// slowly, for three sends) is given up at 60 s too, each call bounded by what is left of the
// frame's time (the socket's bound shortened so where the platform bounds calls itself); the
// ERROR frame then goes out once the controller reads again (at once after three sends, else
// after the next 25 s).
TEST(StftpTrickledSend, AFrameSentAByteEvery20sOr25sFailsAtSixtySeconds) {
  for (bool writing : {false, true})
  for (StreamBounds bounds : BOTH_STREAM_BOUNDS)
  for (const auto& [everyMs, bytes, endsAt] : {std::tuple{int64_t{20000}, size_t{3}, int64_t{60000}},
                                               std::tuple{int64_t{25000}, size_t{2}, int64_t{85000}}}) {
    SCOPED_TRACE(std::string(writing ? "write, " : "read, ") + nameOf(bounds) + ", every " + std::to_string(everyMs));
    installAddressConversions();
    Peer peer(nullptr);
    peer.sendPiece = 1;
    peer.writableEveryMs = everyMs;
    peer.trickledSends = 3;
    Bytes array = pattern(100);
    Expected e{writing ? WRITE_FAILURE : READ_FAILURE, FAILED};
    e.checkWire = [](const std::vector<Sent>&) {};
    e.endsAt = endsAt;
    std::unique_ptr<TransferResult> result = play(peer, readOrWrite(writing, STFTP_CFG, array), e, bounds);
    const Bytes& stream = fake::record().streamSent;
    const Bytes errorFrame = cat({u16(static_cast<unsigned>(ERROR_UNDEFINED.size())), ERROR_UNDEFINED});
    ASSERT_EQ(stream.size(), bytes + errorFrame.size()) << "the bytes of the request sent in time, then the ERROR frame";
    EXPECT_EQ(slice(stream, bytes, errorFrame.size()), errorFrame);
    transferResultFree(result.get());
  }
}

// ---- From a source, into a sink ----

// A transfer from a source of the caller's (a write) or into a sink of the caller's (a read).
struct SourceSinkCase {
  std::string name;
  bool writing;
  bool encrypted;
  Bytes file;             // what the source holds, or what the controller serves
  uint64_t declared = 0;  // a write: the length the source gives at the start
  TestSink sink{};        // a read: where the file goes
  uint64_t maxBytes = 0;  // a read: the control's limit
  Script script;
  Expected expected;
  Bytes after;  // a write: what the source holds afterwards; a read: what the sink holds
};

void runSourceSink(const SourceSinkCase& c, StreamBounds bounds) {
  installAddressConversions();
  Peer peer(c.script);
  TestSource source{c.file, c.declared};
  TestSink sink = c.sink;
  OpenControl control;
  control.maxBytes = c.maxBytes;
  const TransferRequest request{"127.0.0.1", "cfg",
                                stftpTransport(AddressFamily::Ipv4, BlockSize::Small,
                                               c.encrypted ? Encryption::Encrypted : Encryption::Plain)};
  std::unique_ptr<TransferResult> result = play(
      peer,
      [&](TransferResult* r) {
        if (c.writing) {
          stftpWriteFrom(request, source.source(), r, &control);
        } else {
          stftpReadInto(request, sink.sink(), r, &control);
        }
      },
      c.expected, bounds);
  if (c.writing) {
    EXPECT_TRUE(source.bytes == c.after) << "the source afterwards";
    uint64_t next = 0;
    for (const auto& [at, count] : source.reads) {
      if (at == 0 && next != 0) next = 0;  // the restore reads again from the start
      EXPECT_EQ(at, next) << "the source is read in order";
      next = at + count;
    }
  } else {
    EXPECT_TRUE(sink.stored == c.after) << "what the sink holds";
  }
  transferResultFree(result.get());
}

// Acknowledges the WRQ and DATA 1 to `failAt` - 1, answers DATA `failAt` with ERROR 1 "full",
// and closes after the ACK of a short DATA.
Script acknowledgingUntil(unsigned failAt) {
  return [failAt](Peer& p, const Bytes& packet, size_t index) {
    if (index > 0 && numberOf(packet) == failAt) return p.answer(errorPacket(1, "full"));
    p.answer(ack(index == 0 ? 0 : numberOf(packet)));
    if (index > 0 && packet.size() - 4 < STFTP_SMALL_BLOCK) p.close();
  };
}

// The request and then DATA 1 to `last` of `stream` (and `tail` after them, if any).
std::function<void(const std::vector<Sent>&)> dataUpTo(unsigned requestOpcode, unsigned opcode, const Bytes& stream,
                                                       size_t last, const Bytes& tail = {}) {
  return [=](const std::vector<Sent>& wire) {
    ASSERT_EQ(wire.size(), last + 1 + (tail.empty() ? 0 : 1));
    EXPECT_EQ(wire[0].packet, request(requestOpcode, "cfg"));
    for (size_t k = 1; k <= last; ++k) {
      EXPECT_EQ(wire[k].packet, data(static_cast<unsigned>(k), slice(stream, (k - 1) * 512, 512), opcode))
          << "DATA " << k;
    }
    if (!tail.empty()) {
      EXPECT_EQ(wire.back().packet, tail);
    }
  };
}

std::vector<SourceSinkCase> sourceSinkCases() {
  const Bytes file = pattern(3 * 512 + 10, 21);
  const Bytes first = slice(file, 0, 512);
  const std::vector<Sent> rrqAck1Error = {toController(request(1, "cfg")), toController(ack(1)),
                                          toController(ERROR_UNDEFINED)};
  const Expected sinkFailed{READ_FAILURE, "the received file could not be stored", rrqAck1Error};
  std::vector<SourceSinkCase> cases = {
      {"a sink of the caller's that fails on block 2", false, false, file, 0, {2}, 0, serving(file, 512, 3),
       sinkFailed, first},
      // A flagged block is appended once its ACK is out.
      {"an encrypted read's sink that fails on block 2", false, true, file, 0, {2}, 0, serving(ofb(file), 512, 0x8003),
       {READ_FAILURE, "the received file could not be stored",
        {toController(request(0x8001, "cfg")), toController(ack(1)), toController(ack(2)),
         toController(ERROR_UNDEFINED)}},
       first},
      // Memory that runs out fails as it always did: no ERROR.
      {"a memory sink that runs out on block 2", false, false, file, 0, {2, FailureKind::OutOfMemory}, 0,
       serving(file, 512, 3),
       {TransferOutcome::OutOfMemory, "Out of memory", {toController(request(1, "cfg")), toController(ack(1))}}, first},
      {"a limit at a block's edge takes the file that ends there", false, false, slice(file, 0, 1024), 0, {}, 1024,
       serving(slice(file, 0, 1024), 512, 3), {.checkWire = requestAndAcks(1, 3)}, slice(file, 0, 1024)},
      {"a limit at a block's edge stops the byte after it", false, false, slice(file, 0, 1025), 0, {}, 1024,
       serving(slice(file, 0, 1025), 512, 3),
       {READ_FAILURE, "transfer stopped at its size limit of 1024 bytes",
        {toController(request(1, "cfg")), toController(ack(1)), toController(ack(2)),
         toController(errorPacket(0, "transfer stopped at its size limit of 1024 bytes"))}},
       slice(file, 0, 1024)},
      // The length the source gave at the start decides.
      {"a source that ends before its length", true, false, slice(file, 0, 600), 1100, {}, 0, acknowledging(512),
       {.outcome = WRITE_FAILURE, .message = "the file to send could not be read to its length",
        .checkWire = dataUpTo(2, 3, file, 1, ERROR_UNDEFINED)},
       slice(file, 0, 600)},
      {"a source that has grown sends its length", true, false, file, 700, {}, 0, acknowledging(512),
       {.checkWire = dataUpTo(2, 3, slice(file, 0, 700), 2)}, file},
  };
  // An encrypted send: the source holds what went out after a success, and exactly what it held
  // after a failure at the first, a middle or the last block, a block multiple or not.
  for (size_t size : {1024, 1100}) {
    const Bytes plain = pattern(size, static_cast<uint32_t>(size));
    const std::string of = " of " + std::to_string(size);
    cases.push_back({"an encrypted send" + of, true, true, plain, size, {}, 0, acknowledging(512),
                     {.checkWire = dataUpTo(0x8002, 0x8003, ofb(plain), 3)}, ofb(plain)});
    for (unsigned failAt : {1u, 2u, 3u}) {
      cases.push_back({"an encrypted send" + of + " refused at DATA " + std::to_string(failAt), true, true, plain,
                       size, {}, 0, acknowledgingUntil(failAt),
                       {.outcome = WRITE_FAILURE, .message = "full", .checkWire = dataUpTo(0x8002, 0x8003, ofb(plain), failAt)}, plain});
    }
  }
  return cases;
}

using SourceSinkRows = RowsUnderBounds<SourceSinkCase, sourceSinkCases>;
class StftpSourceSink : public ::testing::TestWithParam<RowUnderBounds> {};
TEST_P(StftpSourceSink, TheLengthAtTheStartTheLimitAndTheSinkDecide) {
  runSourceSink(SourceSinkRows::row(GetParam()), std::get<1>(GetParam()));
}
INSTANTIATE_TEST_SUITE_P(Table, StftpSourceSink, SourceSinkRows::all(), SourceSinkRows::Name());

}  // namespace
