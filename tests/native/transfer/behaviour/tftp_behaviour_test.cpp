// TFTP over UDP on the core (tftpWriteFile, tftpReadFile) against a scripted controller on the
// fake clock: the exact packets on the wire and when they went, the retransmission schedule,
// repeated and stale answers, strangers, block numbers past 65535 and every failure.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "transfer/tftp_udp.h"
#include "transfer_case.h"

namespace {

using namespace packets;
using namespace transfer_case;



struct TftpCase {
  std::string name;
  bool writing;
  Bytes contents;  // written, or what a read must give
  Script script;
  Expected expected;
  std::string fileName = "cfg.bin";
  std::string host = "127.0.0.1";
  std::function<void(Peer&)> faults;
};

void PrintTo(const TftpCase& c, std::ostream* os) { *os << c.name; }

void runTftp(const TftpCase& c) {
  Peer peer(c.script);
  if (c.faults) c.faults(peer);
  std::unique_ptr<TransferResult> result = play(
      peer,
      [&](TransferResult* r) {
        if (c.writing) {
          tftpWriteFile({c.host.c_str(), c.fileName.c_str(), udpTransport()}, c.contents.data(), c.contents.size(), r);
        } else {
          tftpReadFile({c.host.c_str(), c.fileName.c_str(), udpTransport()}, r);
        }
      },
      c.expected);
  if (!c.writing && !transferFailed(*result)) {
    EXPECT_TRUE(fileOf(*result) == c.contents) << "the file read";
  }
  transferResultFree(result.get());
}

// Scripts keyed by the index of the library's packet: what the controller answers to it.
struct Answer {
  Bytes packet;
  int64_t afterMs = 0;
  Party from = Party::Controller;
};
Script answers(std::map<size_t, std::vector<Answer>> table) {
  return [table = std::move(table)](Peer& p, const Bytes&, size_t index) {
    const auto at = table.find(index);
    if (at == table.end()) return;
    for (const Answer& a : at->second) p.answer(a.packet, a.afterMs, a.from);
  };
}

// A well-behaved controller: acknowledges the WRQ and every DATA, `times` over each.
Script acknowledging(int times = 1) {
  return [times](Peer& p, const Bytes& packet, size_t) {
    if (p.sent.back().to != Party::Port69 && p.sent.back().to != Party::Controller) return;
    const unsigned op = opcodeOf(packet);
    if (op != 2 && op != 3) return;
    for (int t = 0; t < times; ++t) p.answer(ack(op == 2 ? 0 : numberOf(packet)));
  };
}

// A well-behaved controller serving `contents`: DATA 1 for the RRQ, the next block for each
// new ACK.
Script serving(const Bytes& contents) {
  auto served = std::make_shared<size_t>(0);  // blocks sent
  return [contents, served](Peer& p, const Bytes& packet, size_t) {
    const bool request = opcodeOf(packet) == 1;
    const bool ackOfLast = opcodeOf(packet) == 4 && numberOf(packet) == (*served & 0xFFFF);
    if (!request && !ackOfLast) return;
    if (!request && *served * 512 > contents.size()) return;  // the last block was short: done
    ++*served;
    p.answer(data(static_cast<unsigned>(*served), blockOf(contents, *served)));
  };
}

size_t blocksOf(size_t size) { return size / 512 + 1; }

std::vector<Sent> cleanWrite(const Bytes& contents, const std::string& name = "cfg.bin") {
  std::vector<Sent> wire{{0, Party::Port69, request(2, name)}};
  for (size_t k = 1; k <= blocksOf(contents.size()); ++k) {
    wire.push_back({0, Party::Controller, data(static_cast<unsigned>(k), blockOf(contents, k))});
  }
  return wire;
}

std::vector<Sent> cleanRead(size_t size) {
  std::vector<Sent> wire{{0, Party::Port69, request(1, "cfg.bin")}};
  for (size_t k = 1; k <= blocksOf(size); ++k) wire.push_back({0, Party::Controller, ack(static_cast<unsigned>(k))});
  return wire;
}

// ---- Sizes ----

std::vector<TftpCase> sizeCases() {
  std::vector<TftpCase> cases;
  for (size_t size : {0, 1, 511, 512, 513, 1024, 3 * 512 + 77}) {
    const Bytes contents = pattern(size, static_cast<uint32_t>(size));
    cases.push_back({"write " + std::to_string(size), true, contents, acknowledging(), {.wire = cleanWrite(contents)}});
    cases.push_back({"read " + std::to_string(size), false, contents, serving(contents), {.wire = cleanRead(size)}});
  }
  return cases;
}

class TftpSizes : public ::testing::TestWithParam<TftpCase> {};
TEST_P(TftpSizes, EveryBlockOnceAndAnEmptyOneAfterAFullLast) { runTftp(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Table, TftpSizes, ::testing::ValuesIn(sizeCases()), RowName());

// ---- Repeated, stale and strangers' answers; the schedule ----

const Bytes FILE_1100 = pattern(1100, 3);
Bytes b(size_t n) { return blockOf(FILE_1100, n); }

Sent to69(int64_t at, const Bytes& p) { return {at, Party::Port69, p}; }
Sent toController(int64_t at, const Bytes& p) { return {at, Party::Controller, p}; }

// The controller that acknowledges DATA 1 and then sends stale answers every 4 s: each came
// after the last progress and buys no time. The packet goes five times, 5 s apart, and the
// call fails one answer wait after the fifth.
Script staleEveryFourSeconds(bool writing) {
  return [writing](Peer& p, const Bytes&, size_t index) {
    if (index == 0) p.answer(writing ? ack(0) : data(1, b(1)));
    if (index != 1) return;
    for (int k = 1; k <= 10; ++k) p.answer(writing ? ack(7) : data(7, pattern(512, 7)), 4000 * k);
  };
}
std::vector<Sent> fiveCopiesThenError(const Bytes& first, const Bytes& outstanding) {
  std::vector<Sent> wire{to69(0, first)};
  for (int k = 0; k < 5; ++k) wire.push_back(toController(5000 * k, outstanding));
  wire.push_back(toController(25000, ERROR_UNDEFINED));
  return wire;
}

// A controller that acknowledges every copy of each DATA it gets, each ACK of block
// `doubledBlock` (or every ACK, when `everyAck`) twice. Returns the copies of each block.
Script echoing(bool everyAck, unsigned doubledBlock) {
  return [everyAck, doubledBlock](Peer& p, const Bytes& packet, size_t) {
    const unsigned number = opcodeOf(packet) == 2 ? 0 : numberOf(packet);
    const int times = everyAck || number == doubledBlock ? 2 : 1;
    for (int t = 0; t < times; ++t) p.answer(ack(number));
  };
}
std::map<unsigned, int> dataCopies(const std::vector<Sent>& wire) {
  std::map<unsigned, int> copies;
  for (const Sent& s : wire) {
    if (opcodeOf(s.packet) == 3) ++copies[numberOf(s.packet)];
  }
  return copies;
}

// Lost twice on the way: the controller asks again for DATA 2 a second after each copy.
Script askingAgainEverySecond() {
  auto copies = std::make_shared<int>(0);
  return [copies](Peer& p, const Bytes& packet, size_t) {
    if (opcodeOf(packet) == 2) return p.answer(ack(0));
    const unsigned n = numberOf(packet);
    if (n != 2) return p.answer(ack(n));
    if (++*copies <= 2) return p.answer(ack(1), 1000);  // this copy never reached it
    p.answer(ack(2));
  };
}

constexpr size_t PAST_WRAP = 65536u * 512 + 100;  // blocks 1 to 65535, 0, and a short block 1

// Reading past the wrap, the ACK of block 65535 lost as the controller sees it: it repeats that
// block while block 0 is awaited. No block is the previous of block 0, so the repeat is stale;
// the ACK goes again when its answer wait runs out.
Script servingWithLostAckAtTheWrap(const Bytes& contents) {
  auto served = std::make_shared<size_t>(0);
  auto repeated = std::make_shared<bool>(false);
  return [contents, served, repeated](Peer& p, const Bytes& packet, size_t) {
    if (opcodeOf(packet) == 4 && numberOf(packet) == 65535 && !*repeated) {
      *repeated = true;
      return p.answer(data(65535, blockOf(contents, 65535)));
    }
    if (*served * 512 > contents.size()) return;
    ++*served;
    p.answer(data(static_cast<unsigned>(*served), blockOf(contents, *served)));
  };
}
// Writing past the wrap, DATA 0 lost as the controller sees it: its repeated ACK 65535 is stale,
// and DATA 0 goes again on its clock.
Script acknowledgingWithLostDataAtTheWrap() {
  auto seen = std::make_shared<size_t>(0);
  return [seen](Peer& p, const Bytes& packet, size_t) {
    if (opcodeOf(packet) == 2) return p.answer(ack(0));
    ++*seen;
    if (*seen == 65536) return p.answer(ack(65535));
    p.answer(ack(numberOf(packet)));
  };
}
// Every block once in order, one of them (`repeatedBlock`, counted from 1) twice: the first
// copy, and the second one answer wait later.
void expectEveryBlockOnceButOne(const std::vector<Sent>& wire, unsigned firstOpcode, unsigned opcode, size_t blocks,
                                size_t repeatedBlock) {
  ASSERT_EQ(wire.size(), blocks + 2);
  EXPECT_EQ(opcodeOf(wire[0].packet), firstOpcode);
  size_t at = 1;
  for (size_t k = 1; k <= blocks; ++k, ++at) {
    ASSERT_EQ(opcodeOf(wire[at].packet), opcode) << "packet " << at;
    ASSERT_EQ(numberOf(wire[at].packet), k & 0xFFFF) << "packet " << at;
    ASSERT_EQ(wire[at].at, k <= repeatedBlock ? 0 : 5000) << "packet " << at;
    if (k == repeatedBlock) {
      ++at;
      ASSERT_EQ(wire[at].packet, wire[at - 1].packet) << "the same packet again";
      ASSERT_EQ(wire[at].at, 5000) << "one answer wait later";
    }
  }
}

std::vector<TftpCase> scheduleCases() {
  const Bytes wrq = request(2, "cfg.bin");
  const Bytes rrq = request(1, "cfg.bin");
  const Bytes file600 = pattern(600, 6);
  const Bytes file700 = pattern(700, 5);
  const Bytes pastWrap = pattern(PAST_WRAP, 11);
  std::vector<TftpCase> cases = {
      {"write: a repeated ACK resends the block, any other wrong number waits", true, FILE_1100,
       answers({{0, {{ack(0)}}}, {1, {{ack(0)}}}, {2, {{ack(1)}}}, {3, {{ack(7)}, {ack(0)}, {ack(2)}}},
                {4, {{ack(3)}}}}),
       {.wire = {to69(0, wrq), toController(0, data(1, b(1))), toController(0, data(1, b(1))),
                 toController(0, data(2, b(2))), toController(0, data(3, b(3)))}}},
      {"write: a wrong number before ACK 0 does not resend the WRQ", true, {},
       answers({{0, {{ack(1)}, {ack(0), 300}}}, {1, {{ack(1)}}}}),
       {.wire = {to69(0, wrq), toController(300, data(1, {}))}, .endsAt = 300}},
      {"read: a repeated DATA resends the last ACK, any other wrong number waits", false, FILE_1100,
       answers({{0, {{data(1, b(1))}}}, {1, {{data(1, b(1))}}}, {2, {{data(9, pattern(512, 9))}, {data(2, b(2))}}},
                {3, {{data(3, b(3))}}}}),
       {.wire = {to69(0, rrq), toController(0, ack(1)), toController(0, ack(1)), toController(0, ack(2)),
                 toController(0, ack(3))}}},
      {"write: a lost DATA goes again on its clock after a stale ACK", true, FILE_1100,
       answers({{0, {{ack(0)}}}, {1, {{ack(1)}}}, {2, {{ack(0)}}}, {3, {{ack(2)}}}, {4, {{ack(3)}}}}),
       {.wire = {to69(0, wrq), toController(0, data(1, b(1))), toController(0, data(2, b(2))),
                 toController(5000, data(2, b(2))), toController(5000, data(3, b(3)))},
        .endsAt = 5000}},
      {"read: a lost ACK goes again on its clock after a stale DATA", false, FILE_1100,
       answers({{0, {{data(1, b(1))}}}, {1, {{data(2, b(2))}}}, {2, {{data(1, b(1))}}}, {3, {{data(3, b(3))}}}}),
       {.wire = {to69(0, rrq), toController(0, ack(1)), toController(0, ack(2)), toController(5000, ack(2)),
                 toController(5000, ack(3))},
        .endsAt = 5000}},
      {"write: stale ACKs every 4 s do not hold the call past five answer waits", true, FILE_1100,
       staleEveryFourSeconds(true),
       {WRITE_FAILURE, FAILED, fiveCopiesThenError(wrq, data(1, b(1))), nullptr, 25000}},
      {"read: stale DATA every 4 s does not hold the call past five answer waits", false, {},
       staleEveryFourSeconds(false), {READ_FAILURE, FAILED, fiveCopiesThenError(rrq, ack(1)), nullptr, 25000}},
      {"write: a controller asking again every second gets the lost DATA each time", true, FILE_1100,
       askingAgainEverySecond(),
       {.wire = {to69(0, wrq), toController(0, data(1, b(1))), toController(0, data(2, b(2))),
                 toController(1000, data(2, b(2))), toController(2000, data(2, b(2))),
                 toController(2000, data(3, b(3)))},
        .endsAt = 2000}},
      {"write: one duplicated ACK costs one extra DATA, not one a block", true, pattern(39 * 512 + 10, 21),
       echoing(false, 1),
       {.checkWire =
            [](const std::vector<Sent>& wire) {
              const std::map<unsigned, int> copies = dataCopies(wire);
              ASSERT_EQ(copies.size(), 40u);
              int total = 0;
              for (const auto& [number, n] : copies) {
                total += n;
                EXPECT_EQ(n, number == 2 ? 2 : 1) << "copies of DATA " << number;
              }
              EXPECT_EQ(total, 41);
            }}},
      {"write: every ACK twice costs one extra copy of a block at most", true, pattern(40 * 512 + 10, 22),
       echoing(true, 0),
       {.checkWire =
            [](const std::vector<Sent>& wire) {
              const std::map<unsigned, int> copies = dataCopies(wire);
              ASSERT_EQ(copies.size(), 41u);
              for (const auto& [number, n] : copies) EXPECT_LE(n, 2) << "copies of DATA " << number;
            }}},
      {"read: the transfer port is learnt, strangers get ERROR 5", false, file700,
       [file700](Peer& p, const Bytes&, size_t index) {
         if (index == 0) {
           // Before anything was accepted: another host is no controller, whatever it sends.
           p.answer(data(1, pattern(512, 66)), 0, Party::OtherHost);
           p.answer(data(1, blockOf(file700, 1)));
         }
         if (index == 2) {
           // Now another port of the same host is a stranger, also with a datagram too long
           // for the buffer, and so is port 69.
           p.answer(data(2, pattern(512, 77)), 0, Party::OtherPort);
           p.answer(pattern(600), 0, Party::OtherPort);
           p.answer(data(2, pattern(512, 78)), 0, Party::Port69);
           p.answer(data(2, blockOf(file700, 2)));
         }
       },
       {.wire = {to69(0, rrq), {0, Party::OtherHost, ERROR_UNKNOWN_TID}, toController(0, ack(1)),
                 {0, Party::OtherPort, ERROR_UNKNOWN_TID}, {0, Party::OtherPort, ERROR_UNKNOWN_TID},
                 {0, Party::Port69, ERROR_UNKNOWN_TID}, toController(0, ack(2))}}},
      {"write: strangers' ACKs get ERROR 5 and move nothing", true, file600,
       answers({{0, {{ack(0), 0, Party::OtherHost}, {ack(0)}}}, {2, {{ack(1), 0, Party::OtherPort}, {ack(1), 300}}},
                {4, {{ack(2)}}}}),
       {.wire = {to69(0, wrq), {0, Party::OtherHost, ERROR_UNKNOWN_TID}, toController(0, data(1, blockOf(file600, 1))),
                 {0, Party::OtherPort, ERROR_UNKNOWN_TID}, toController(300, data(2, blockOf(file600, 2)))},
        .endsAt = 300}},
      {"read: past 65535 the numbers wrap to 0, a lost ACK at the wrap costs one answer wait", false, pastWrap,
       servingWithLostAckAtTheWrap(pastWrap),
       {.checkWire = [](const std::vector<Sent>& wire) { expectEveryBlockOnceButOne(wire, 1, 4, 65537, 65535); },
        .endsAt = 5000},
       "big"},
      {"write: past 65535 the numbers wrap to 0, a lost DATA at the wrap costs one answer wait", true, pastWrap,
       acknowledgingWithLostDataAtTheWrap(),
       {.checkWire = [](const std::vector<Sent>& wire) { expectEveryBlockOnceButOne(wire, 2, 3, 65537, 65536); },
        .endsAt = 5000},
       "big"},
  };
  return cases;
}

class TftpSchedule : public ::testing::TestWithParam<TftpCase> {};
TEST_P(TftpSchedule, AnswersMoveTheTransferAsTheRulesSay) { runTftp(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Table, TftpSchedule, ::testing::ValuesIn(scheduleCases()), RowName());

// ---- Failures ----

struct FailureAnswer {
  const char* name;
  Bytes answer;
  bool atRequest;       // the answer to the request (nothing learnt yet) or to the first block
  const char* message;  // null: the direction's "no ack received" / "no DATA received"
  bool errorSentBack;   // ERROR 0 goes to port 69 (at the request) or to the transfer port
};

const FailureAnswer FAILURE_ANSWERS[] = {
    {"error text", errorPacket(1, "File not found"), true, "File not found", false},
    {"error text later", errorPacket(3, "Disk full or allocation exceeded"), false, "Disk full or allocation exceeded",
     false},
    {"error text without its 0 byte", error(2, Bytes{'d', 'e', 'n', 'i', 'e', 'd'}), false, "denied", false},
    {"error text of invalid UTF-8", error(0, Bytes{'b', 0xFF, 'a', 0xC3, 'd', 0}), true, "b?a?d", false},
    {"empty error text", error(4, {}), false, "", false},
    {"empty datagram", {}, true, EBADOP, true},
    {"1 byte", {0x00}, false, EBADOP, true},
    {"3 bytes", {0x00, 0x03, 0x00}, true, EBADOP, true},
    {"3 bytes later", {0x00, 0x04, 0x00}, false, EBADOP, true},
    {"opcode 9", {0x00, 0x09, 0x00, 0x01}, false, nullptr, false},
    {"an RRQ", request(1, "x"), true, nullptr, false},
    {"oversize datagram", cat({data(1, pattern(512)), {0x01}}), true, FAILED, true},
    {"oversize datagram later", cat({data(2, pattern(512)), {0x01}}), false, FAILED, true},
};

std::vector<TftpCase> failureCases() {
  std::vector<TftpCase> cases;
  const Bytes contents = pattern(1000);
  for (const FailureAnswer& f : FAILURE_ANSWERS) {
    for (bool writing : {false, true}) {
      const Bytes first = writing ? ack(0) : data(1, blockOf(contents, 1));
      std::vector<Sent> wire{to69(0, request(writing ? 2 : 1, "cfg.bin"))};
      if (!f.atRequest) wire.push_back(toController(0, writing ? data(1, blockOf(contents, 1)) : ack(1)));
      if (f.errorSentBack) wire.push_back({0, f.atRequest ? Party::Port69 : Party::Controller, ERROR_UNDEFINED});
      const std::string message = f.message ? f.message : (writing ? "no ack received" : "no DATA received");
      cases.push_back({std::string(writing ? "write " : "read ") + f.name, writing, contents,
                       f.atRequest ? answers({{0, {{f.answer}}}}) : answers({{0, {{first}}}, {1, {{f.answer}}}}),
                       {writing ? WRITE_FAILURE : READ_FAILURE, message, wire}});
    }
  }
  const std::string longest(507, 'n');
  for (bool writing : {false, true}) {
    const TransferOutcome failure = writing ? WRITE_FAILURE : READ_FAILURE;
    const std::string way = writing ? "write: " : "read: ";
    cases.push_back({way + "an error text of 512 bytes without its 0 byte is taken whole", writing, pattern(10),
                     answers({{0, {{error(0, Bytes(512, 'e'))}}}}),
                     {failure, std::string(512, 'e'), {to69(0, request(writing ? 2 : 1, "cfg.bin"))}}});
    cases.push_back({way + "a name of 507 bytes fills the 516-byte request", writing, pattern(10),
                     answers({{0, {{errorPacket(2, "Access violation"), 0, Party::Port69}}}}),
                     {failure, "Access violation", {to69(0, request(writing ? 2 : 1, longest))}}, longest});
    cases.push_back({way + "a longer name is refused before anything is sent", writing, pattern(10), nullptr,
                     {failure, "file name too long for a TFTP request", {}}, longest + "n"});
    cases.push_back({way + "no socket", writing, pattern(10), nullptr, {failure, "Socket Creation failed", {}},
                     "cfg.bin", "127.0.0.1", [](Peer& p) { p.socketFails = true; }});
    // inet_addr turns a name into 255.255.255.255, where the socket may not send: the request
    // is tried again after each second of the repeats.
    cases.push_back({way + "a host name is not resolved and the sends fail", writing, pattern(10), nullptr,
                     {failure, FAILED, {}, nullptr, TFTP_SEND_REPEATS * TFTP_SEND_REPEAT_DELAY_MS}, "cfg.bin",
                     "localhost"});
    cases.push_back({way + "a send the socket refuses every time ends the transfer", writing, pattern(10),
                     answers({{0, {{writing ? ack(0) : data(1, pattern(512))}}}}),
                     {failure, FAILED, {to69(0, request(writing ? 2 : 1, "cfg.bin"))}, nullptr,
                      TFTP_SEND_REPEATS * TFTP_SEND_REPEAT_DELAY_MS},
                     "cfg.bin", "127.0.0.1", [](Peer& p) { p.failSendsFrom = 1; }});
  }
  return cases;
}

class TftpFailures : public ::testing::TestWithParam<TftpCase> {};
TEST_P(TftpFailures, RaiseTheirTextAndSendError0WhereDue) { runTftp(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Table, TftpFailures, ::testing::ValuesIn(failureCases()), RowName());

// ---- From a source, into a sink ----

// A write from a source of the caller's, or a read into a sink of the caller's under a limit.
struct SourceSinkCase {
  std::string name;
  bool writing;
  Bytes file;             // what the source holds, or what the controller serves
  uint64_t declared = 0;  // a write: the length the source gives at the start
  TestSink sink{};
  uint64_t maxBytes = 0;
  Expected expected;
  Bytes after;  // a write: what the source holds afterwards; a read: what the sink holds
};
void PrintTo(const SourceSinkCase& c, std::ostream* os) { *os << c.name; }

std::vector<SourceSinkCase> sourceSinkCases() {
  const Bytes file = pattern(3 * 512 + 10, 31);
  const Bytes first = slice(file, 0, 512);
  const Sent rrq{0, Party::Port69, request(1, "cfg.bin")};
  auto toController = [](const Bytes& p) { return Sent{0, Party::Controller, p}; };
  std::vector<Sent> limitWire = cleanRead(1024);
  limitWire.pop_back();
  // A stop at the limit tells the controller why.
  limitWire.push_back(toController(errorPacket(0, "transfer stopped at its size limit of 1024 bytes")));
  return {
      {"a sink of the caller's that fails on block 2", false, file, 0, {2}, 0,
       {READ_FAILURE, "the received file could not be stored", {rrq, toController(ack(1)), toController(ERROR_UNDEFINED)}},
       first},
      {"a memory sink that runs out on block 2", false, file, 0, {2, FailureKind::OutOfMemory}, 0,
       {TransferOutcome::OutOfMemory, "Out of memory", {rrq, toController(ack(1))}}, first},
      {"a limit at a block's edge takes the file that ends there", false, slice(file, 0, 1024), 0, {}, 1024,
       {.wire = cleanRead(1024)}, slice(file, 0, 1024)},
      {"a limit at a block's edge stops the byte after it", false, slice(file, 0, 1025), 0, {}, 1024,
       {READ_FAILURE, "transfer stopped at its size limit of 1024 bytes", limitWire}, slice(file, 0, 1024)},
      {"a source that ends before its length", true, slice(file, 0, 600), 1100, {}, 0,
       {WRITE_FAILURE, "the file to send could not be read to its length",
        {{0, Party::Port69, request(2, "cfg.bin")}, toController(data(1, first)), toController(ERROR_UNDEFINED)}},
       slice(file, 0, 600)},
      {"a source that has grown sends its length", true, file, 700, {}, 0, {.wire = cleanWrite(slice(file, 0, 700))},
       file},
  };
}

class TftpSourceSink : public ::testing::TestWithParam<SourceSinkCase> {};
TEST_P(TftpSourceSink, TheLengthAtTheStartTheLimitAndTheSinkDecide) {
  const SourceSinkCase& c = GetParam();
  Peer peer(c.writing ? acknowledging() : serving(c.file));
  TestSource source{c.file, c.declared};
  TestSink sink = c.sink;
  OpenControl control;
  control.maxBytes = c.maxBytes;
  const TransferRequest request{"127.0.0.1", "cfg.bin", udpTransport()};
  std::unique_ptr<TransferResult> result = play(
      peer,
      [&](TransferResult* r) {
        if (c.writing) {
          tftpWriteFrom(request, source.source(), r, &control);
        } else {
          tftpReadInto(request, sink.sink(), r, &control);
        }
      },
      c.expected);
  EXPECT_TRUE((c.writing ? source.bytes : sink.stored) == c.after) << "the source or the sink afterwards";
  transferResultFree(result.get());
}
INSTANTIATE_TEST_SUITE_P(Table, TftpSourceSink, ::testing::ValuesIn(sourceSinkCases()), RowName());

}  // namespace
