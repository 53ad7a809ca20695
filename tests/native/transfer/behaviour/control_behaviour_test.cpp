// The transfers under a caller's control on the fake clock: a cancel and a deadline in each
// phase of each transfer (before the start, the connect, the request, between blocks, a resend
// wait, a send repeat's pause, the drain), exactly when they fall and with the ERROR where one
// is due and nothing after it; the size limit reached exactly and by one byte; the progress
// calls. Without a control the same scenes run as the other tables say.
#include <gtest/gtest.h>

#include <memory>

#include "platform/address_conversions.h"
#include "transfer/stftp_transfer.h"
#include "transfer/tftp_udp.h"
#include "transfer_case.h"

namespace {

using namespace packets;
using namespace transfer_case;

constexpr const char* CANCELLED = "transfer cancelled";
constexpr const char* DEADLINE = "transfer deadline passed";

using Kind = Transfer;

enum class Stop { CancelBefore, CancelAt, DeadlineAt, None };

struct ControlCase {
  std::string name;
  Kind kind;
  Bytes contents;
  Script script;
  std::function<void(Peer&)> faults;
  Stop stop = Stop::None;
  int64_t at = 0;
  uint64_t maxBytes = 0;
  Expected expected;
};

std::unique_ptr<TransferResult> runWith(const ControlCase& c, TransferControl* control, Peer& peer,
                                        StreamBounds bounds = StreamBounds::Readiness) {
  installAddressConversions();
  if (c.faults) c.faults(peer);
  control->maxBytes = c.maxBytes;
  if (c.stop == Stop::CancelBefore) control->stop.cancelled = true;
  if (c.stop == Stop::DeadlineAt) control->stop.deadline = static_cast<uint64_t>(c.at);
  Bytes array = c.contents;
  return play(
      peer,
      [&](TransferResult* r) {
        if (c.stop == Stop::CancelAt) fake::cancelAt(&control->stop, c.at);
        switch (c.kind) {
          case Kind::TftpRead: return tftpReadFile(TFTP_CFG, r, control);
          case Kind::TftpWrite: return tftpWriteFile(TFTP_CFG, array.data(), array.size(), r, control);
          case Kind::StftpRead: return stftpReadFile(STFTP_CFG, r, control);
          case Kind::StftpWrite:
            return stftpWriteFile(STFTP_CFG, array.data(), array.size(), r, control);
        }
      },
      c.expected, bounds);
}

// The ERROR a stop of the control sends: code 0 with the stop's own message, not the code's
// generic text, so that the controller's log says why.
Bytes stopError(const std::string& message) { return errorPacket(0, message); }

// Serves `contents` in 512-byte blocks, each DATA `delayMs` after the request or the ACK before.
Script servingAfter(Bytes contents, int64_t delayMs, bool closeAtEnd = true) {
  auto served = std::make_shared<size_t>(0);
  return [contents, delayMs, served, closeAtEnd](Peer& p, const Bytes& packet, size_t) {
    const unsigned op = opcodeOf(packet);
    if (op != 1 && op != 4) return;
    if (op == 4 && numberOf(packet) != *served) return;
    if (op == 4 && *served * 512 > contents.size()) {
      if (closeAtEnd) p.close();
      return;
    }
    ++*served;
    p.answer(data(static_cast<unsigned>(*served), blockOf(contents, *served)), delayMs);
  };
}

// Acknowledges the request and each DATA `delayMs` later; closes after a short DATA when asked.
Script acknowledgingAfter(int64_t delayMs, bool closeAtEnd = true) {
  return [delayMs, closeAtEnd](Peer& p, const Bytes& packet, size_t) {
    const unsigned op = opcodeOf(packet);
    if (op != 2 && op != 3) return;
    p.answer(ack(op == 2 ? 0 : numberOf(packet)), delayMs);
    if (op == 3 && packet.size() < 4 + 512 && closeAtEnd) p.close(delayMs);
  };
}

std::vector<ControlCase> phaseCases() {
  std::vector<ControlCase> cases;
  const Bytes file = pattern(3 * 512 + 100, 5);
  for (Kind k : {Kind::TftpRead, Kind::TftpWrite, Kind::StftpRead, Kind::StftpWrite}) {
    const bool w = isWrite(k);
    const TransferOutcome failure = w ? WRITE_FAILURE : READ_FAILURE;
    const Party first = isStftp(k) ? Party::Controller : Party::Port69;
    const Bytes req = request(w ? 2 : 1, "cfg");
    const std::string kind = nameOf(k);
    const Bytes contents = w ? file : Bytes{};
    // Cancelled before it began: nothing sent, no socket (play checks none is left open).
    cases.push_back({kind + ": cancelled before the start", k, contents, nullptr, nullptr, Stop::CancelBefore, 0, 0,
                     {failure, CANCELLED, {}}});
    for (Stop stop : {Stop::CancelAt, Stop::DeadlineAt}) {
      const char* message = stop == Stop::CancelAt ? CANCELLED : DEADLINE;
      const std::string how = kind + (stop == Stop::CancelAt ? ": cancelled " : ": deadline ");
      if (isStftp(k)) {
        // A connect counts as a read's (as its failures do).
        cases.push_back({how + "during the connect", k, contents, nullptr, [](Peer& p) { p.connectMs = 1000; }, stop,
                         500, 0, {READ_FAILURE, message, {}, nullptr, 500}});
      }
      cases.push_back({how + "awaiting the answer to the request", k, contents, nullptr, nullptr, stop, 3000, 0,
                       {failure, message, {{0, first, req}, {3000, first, stopError(message)}}, nullptr, 3000}});
      if (!isStftp(k)) {
        cases.push_back({how + "in the wait after a resend", k, contents, nullptr, nullptr, stop, 7000, 0,
                         {failure, message, {{0, first, req}, {5000, first, req}, {7000, first, stopError(message)}},
                          nullptr, 7000}});
      }
      // Between blocks: the controller answers 100 ms after each packet; the stop falls in the
      // wait for the third answer.
      std::vector<Sent> wire{{0, first, req}};
      if (w) {
        wire.push_back({100, Party::Controller, data(1, blockOf(file, 1))});
        wire.push_back({200, Party::Controller, data(2, blockOf(file, 2))});
      } else {
        wire.push_back({100, Party::Controller, ack(1)});
        wire.push_back({200, Party::Controller, ack(2)});
      }
      wire.push_back({250, Party::Controller, stopError(message)});
      cases.push_back({how + "between blocks", k, contents, w ? acknowledgingAfter(100) : servingAfter(file, 100),
                       nullptr, stop, 250, 0, {failure, message, wire, nullptr, 250}});
      if (k == Kind::TftpWrite) {
        // Every send refused: the pause before the next repeat stops; the ERROR cannot go either.
        cases.push_back({how + "in the pause between send repeats", k, contents, nullptr,
                         [](Peer& p) { p.failSendsFrom = 0; }, stop, 500, 0, {failure, message, {}, nullptr, 500}});
      }
      if (k == Kind::StftpWrite) {
        // The controller acknowledges the request and then reads nothing: the first DATA waits
        // for room in the socket, and the stop ends that wait; the ERROR finds no room either and
        // is given up after its 100 ms.
        const Script fillsUp = [](Peer& p, const Bytes& packet, size_t) {
          if (opcodeOf(packet) != 2) return;
          p.answer(ack(0));
          p.writesBlock = true;
        };
        cases.push_back({how + "in a send blocked in a full socket", k, contents, fillsUp, nullptr, stop, 3000, 0,
                         {failure, message, {{0, first, req}}, nullptr, 3100}});
      }
      if (isStftp(k)) {
        // In the drain every block is acknowledged: the stop only ends it, and nothing is sent.
        const Bytes small = pattern(100, 6);
        cases.push_back({how + "in the drain ends it, the transfer done", k, w ? small : Bytes{},
                         w ? acknowledgingAfter(0, false) : servingAfter(small, 0, false), nullptr, stop, 1000, 0,
                         {TransferOutcome::Success, "",
                          {{0, first, req}, {0, Party::Controller, w ? data(1, small) : ack(1)}}, nullptr, 1000}});
      }
    }
  }
  return cases;
}

using PhaseRows = RowsUnderBounds<ControlCase, phaseCases>;
class ControlPhases : public ::testing::TestWithParam<RowUnderBounds> {};
TEST_P(ControlPhases, AStopEndsTheTransferWhenItFallsWithTheErrorWhereOneIsDue) {
  const ControlCase& c = PhaseRows::row(GetParam());
  const StreamBounds bounds = std::get<1>(GetParam());
  OpenControl control;
  Peer peer(c.script);
  std::unique_ptr<TransferResult> result = runWith(c, &control, peer, bounds);
  if (c.stop == Stop::CancelBefore) {
    EXPECT_TRUE(peer.connectedTo.empty()) << "no connect";
  }
  transferResultFree(result.get());
}
INSTANTIATE_TEST_SUITE_P(Table, ControlPhases, PhaseRows::all(), PhaseRows::Name());

// ---- The wake handle ----

// A control that could not get its wake handle fails the transfer at once, before anything is
// sent or opened: no wait under it could be woken by a cancel.
TEST(ControlWakeHandle, AControlWithoutItsHandleFailsAtOnce) {
  for (Kind k : {Kind::TftpRead, Kind::TftpWrite, Kind::StftpRead, Kind::StftpWrite}) {
    SCOPED_TRACE(nameOf(k));
    ControlCase c{nameOf(k), k, isWrite(k) ? pattern(100) : Bytes{}, nullptr};
    c.expected = {isWrite(k) ? WRITE_FAILURE : READ_FAILURE, "transfer control has no wake-up handle"};
    TransferControl control;  // never opened
    Peer peer(nullptr);
    std::unique_ptr<TransferResult> result = runWith(c, &control, peer);
    EXPECT_EQ(result->kind, FailureKind::Socket);
    EXPECT_TRUE(peer.connectedTo.empty()) << "no connect";
    EXPECT_EQ(fake::record().waits, 0);
  }
}

// A controlled transfer that waits for a silent controller waits once for the whole of its
// bound (the answer's 5 s for TFTP, the frame's 60 s for STFTP), no slices, and that one wait
// ends at the cancel's moment.
TEST(ControlWakeHandle, ASilentControllerIsOneWaitThatTheCancelEnds) {
  for (Kind k : {Kind::TftpRead, Kind::TftpWrite, Kind::StftpRead, Kind::StftpWrite})
  for (StreamBounds bounds : BOTH_STREAM_BOUNDS) {
    SCOPED_TRACE(std::string(nameOf(k)) + ", " + nameOf(bounds));
    ControlCase c{nameOf(k), k, isWrite(k) ? pattern(100) : Bytes{}, nullptr};
    c.stop = Stop::CancelAt;
    c.at = 4321;
    c.expected = {isWrite(k) ? WRITE_FAILURE : READ_FAILURE, CANCELLED};
    c.expected.checkWire = [](const std::vector<Sent>& wire) {
      ASSERT_EQ(wire.size(), 2u) << "the request and the ERROR";
      EXPECT_EQ(wire[1].packet, stopError(CANCELLED));
      EXPECT_EQ(wire[1].at, 4321);
    };
    c.expected.endsAt = 4321;
    OpenControl control;
    Peer peer(nullptr);
    std::unique_ptr<TransferResult> result = runWith(c, &control, peer, bounds);
    // The answer's; the sends go at once where the socket has room.
    EXPECT_EQ(fake::record().waits, 1);
    EXPECT_EQ(fake::record().longestWaitMilliseconds, isStftp(k) ? FRAME_TIMEOUT_SECONDS * 1000 : TFTP_ANSWER_WAIT_MS);
  }
}

// ---- The size limit ----

std::vector<ControlCase> limitCases() {
  std::vector<ControlCase> cases;
  const Bytes file = pattern(1024, 8);  // two full blocks and an empty third
  for (Kind k : {Kind::TftpRead, Kind::StftpRead}) {
    const Party first = isStftp(k) ? Party::Controller : Party::Port69;
    cases.push_back({std::string(nameOf(k)) + ": a file of exactly the limit", k, file, servingAfter(file, 0), nullptr,
                     Stop::None, 0, 1024, {TransferOutcome::Success, "", {{0, first, request(1, "cfg")},
                     {0, Party::Controller, ack(1)}, {0, Party::Controller, ack(2)}, {0, Party::Controller, ack(3)}}}});
    cases.push_back({std::string(nameOf(k)) + ": one byte over the limit", k, file, servingAfter(file, 0), nullptr,
                     Stop::None, 0, 1023,
                     {READ_FAILURE, "transfer stopped at its size limit of 1023 bytes",
                      {{0, first, request(1, "cfg")}, {0, Party::Controller, ack(1)},
                       {0, Party::Controller, stopError("transfer stopped at its size limit of 1023 bytes")}}}});
    // A stop on the first block: the ERROR goes to where that block came from (for TFTP the
    // transfer port the block taught, not port 69).
    for (uint64_t limit : {uint64_t{1}, uint64_t{511}}) {
      cases.push_back({std::string(nameOf(k)) + ": the first block over a limit of " + std::to_string(limit), k, file,
                       servingAfter(file, 0), nullptr, Stop::None, 0, limit,
                       {READ_FAILURE, "transfer stopped at its size limit of " + std::to_string(limit) + " bytes",
                        {{0, first, request(1, "cfg")},
                         {0, Party::Controller,
                          stopError("transfer stopped at its size limit of " + std::to_string(limit) + " bytes")}}}});
    }
  }
  return cases;
}

using LimitRows = RowsUnderBounds<ControlCase, limitCases>;
class ControlLimit : public ::testing::TestWithParam<RowUnderBounds> {};
TEST_P(ControlLimit, AReceiveStopsBeforeItsFilePassesTheLimit) {
  const ControlCase& c = LimitRows::row(GetParam());
  const StreamBounds bounds = std::get<1>(GetParam());
  OpenControl control;
  Peer peer(c.script);
  std::unique_ptr<TransferResult> result = runWith(c, &control, peer, bounds);
  if (!transferFailed(*result)) {
    EXPECT_TRUE(fileOf(*result) == c.contents);
  }
  transferResultFree(result.get());
}
INSTANTIATE_TEST_SUITE_P(Table, ControlLimit, LimitRows::all(), LimitRows::Name());

// ---- Progress ----

struct Heard {
  std::vector<std::pair<int64_t, uint64_t>> calls;  // when, how much
  size_t stopAtCall = 0;                            // 1-based; 0: never
};

bool listen(void* context, uint64_t done) {
  auto* heard = static_cast<Heard*>(context);
  heard->calls.emplace_back(fake::now(), done);
  return heard->calls.size() != heard->stopAtCall;
}

// Ten blocks and a short one, one every 30 ms: the listener hears at most every 100 ms, whole
// blocks as they are acknowledged.
TEST(ControlProgress, TheListenerHearsAtMostEvery100msWholeBlocksAsTheyAreAcknowledged) {
  const Bytes file = pattern(10 * 512 + 100, 9);
  for (Kind k : {Kind::TftpRead, Kind::TftpWrite, Kind::StftpRead, Kind::StftpWrite})
  for (StreamBounds bounds : BOTH_STREAM_BOUNDS) {
    SCOPED_TRACE(std::string(nameOf(k)) + ", " + nameOf(bounds));
    const bool w = isWrite(k);
    ControlCase c{nameOf(k), k, w ? file : Bytes{}, w ? acknowledgingAfter(30) : servingAfter(file, 30)};
    c.expected.checkWire = [](const std::vector<Sent>&) {};
    c.expected.endsAt = 11 * 30 + (w ? 30 : 0);
    Heard heard;
    OpenControl control;
    control.report = listen;
    control.reportContext = &heard;
    Peer peer(c.script);
    std::unique_ptr<TransferResult> result = runWith(c, &control, peer, bounds);
    ASSERT_FALSE(heard.calls.empty());
    int64_t last = 0;
    for (const auto& [at, done] : heard.calls) {
      EXPECT_GE(at - last, 100) << "a call " << at - last << " ms after the one before";
      EXPECT_EQ(done % 512, 0u);
      EXPECT_EQ(done, static_cast<uint64_t>(at / 30 - (w ? 1 : 0)) * 512) << "at " << at;
      last = at;
    }
    transferResultFree(result.get());
  }
}

// A listener that asks to stop cancels the transfer: the ERROR goes out at once.
TEST(ControlProgress, AListenerThatSaysStopCancels) {
  const Bytes file = pattern(10 * 512 + 100, 9);
  for (Kind k : {Kind::TftpRead, Kind::StftpWrite})
  for (StreamBounds bounds : BOTH_STREAM_BOUNDS) {
    SCOPED_TRACE(std::string(nameOf(k)) + ", " + nameOf(bounds));
    const bool w = isWrite(k);
    ControlCase c{nameOf(k), k, w ? file : Bytes{}, w ? acknowledgingAfter(30) : servingAfter(file, 30)};
    c.expected = {w ? WRITE_FAILURE : READ_FAILURE, CANCELLED};
    c.expected.checkWire = [](const std::vector<Sent>& wire) {
      ASSERT_FALSE(wire.empty());
      EXPECT_EQ(wire.back().packet, stopError(CANCELLED));
    };
    Heard heard;
    heard.stopAtCall = 1;
    OpenControl control;
    control.report = listen;
    control.reportContext = &heard;
    Peer peer(c.script);
    c.expected.endsAt = 120;  // the first call, at block 4 (3 for the write): the ERROR at once
    std::unique_ptr<TransferResult> result = runWith(c, &control, peer, bounds);
    EXPECT_EQ(heard.calls.size(), 1u);
    transferResultFree(result.get());
  }
}

}  // namespace
