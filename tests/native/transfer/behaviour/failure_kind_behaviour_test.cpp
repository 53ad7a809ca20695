// Every way each of the four transfers fails, on the fake clock, and the kind its result carries
// beside the message: set where the failure is decided, never read from a text. A controller's
// ERROR is its own kind with its code whatever its text says, the library's words included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/address_conversions.h"
#include "transfer/stftp_transfer.h"
#include "transfer/tftp_udp.h"
#include "transfer_case.h"

namespace {

using namespace packets;
using namespace transfer_case;

// CancelBefore raises the cancel flag before the transfer is called; DeadlineAt puts the deadline
// at 3000 ms on the fake clock. None leaves the control's stop untouched, so the transfer has to
// end by itself.
enum class Stop { None, CancelBefore, DeadlineAt };

// Rows fill this struct by position. A row that needs a late field must therefore spell out the
// defaults before it, and a field inserted in the middle would shift the values of existing rows.
struct KindCase {
  std::string name;
  Transfer transfer;
  Script script;
  std::function<void(Peer&)> faults;
  FailureKind kind;
  std::string message;
  // The code expected in controllerErrorCode; -1 stands for a failure that was not a controller's
  // ERROR, and it is checked in those rows too.
  int code = -1;
  bool connectFailure = false;  // a connect's failure, a read's whatever the transfer
  std::string host = "127.0.0.1";
  std::string fileName = "cfg";
  bool largeBlocks = false;
  // Zero sets no limit: the large-block row takes a 512-byte block with it and still fails for its
  // block number, not its size.
  uint64_t maxBytes = 0;
  Stop stop = Stop::None;
};
// GoogleTest finds this by the type's namespace and prints the row's name for a failed parameter
// instead of the struct's raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Answers the request (the first packet) with `reply`, and nothing else.
Script answeringRequest(Bytes reply) {
  // The reply is captured by value because the script runs long after this function has returned.
  // Later packets, such as a resend or the transfer's own ERROR, meet silence.
  return [reply](Peer& p, const Bytes&, size_t index) {
    if (index == 0) p.answer(reply);
  };
}

// Answers the request with bytes as they are (TCP).
Script answeringRequestWithBytes(Bytes bytes) {
  return [bytes](Peer& p, const Bytes&, size_t index) {
    if (index == 0) p.answerBytes(bytes);
  };
}

// What a well-behaved controller answers the request with.
Bytes rightAnswer(Transfer t) { return isWrite(t) ? ack(0) : data(1, pattern(512, 3)); }
// An answer of the wrong kind: an ACK to a read, a DATA to a write.
Bytes wrongKind(Transfer t) { return isWrite(t) ? data(1, pattern(10, 3)) : ack(0); }

// Builds the whole table: the rows both protocols share first, then those of one protocol or one
// direction. The expected message often depends on direction or protocol, while the kind usually
// does not.
std::vector<KindCase> kindCases() {
  std::vector<KindCase> cases;
  // Longer than a 512-byte block, so one name serves for both protocols' refusals.
  const std::string longName(600, 'n');
  for (Transfer t : {Transfer::TftpRead, Transfer::TftpWrite, Transfer::StftpRead, Transfer::StftpWrite}) {
    const std::string n = std::string(nameOf(t)) + ": ";
    const bool w = isWrite(t);
    const bool s = isStftp(t);
    const char* noKind = w ? "no ack received" : "no DATA received";

    cases.push_back({n + "cancelled before the start", t, nullptr, nullptr, FailureKind::Cancelled,
                     "transfer cancelled", -1, false, "127.0.0.1", "cfg", false, 0, Stop::CancelBefore});
    // The silent peer would otherwise end the transfer as NoAnswer. The deadline at 3 s falls
    // before both the 5 s TFTP answer wait and the 60 s STFTP frame wait, so it decides the kind.
    cases.push_back({n + "the deadline passes", t, nullptr, nullptr, FailureKind::Deadline, "transfer deadline passed",
                     -1, false, "127.0.0.1", "cfg", false, 0, Stop::DeadlineAt});
    // The controller's ERROR is its own, whatever it says.
    for (const auto& [code, text] : std::vector<std::pair<unsigned, std::string>>{
             {1, "File not found"},
             {0, "connect failed"},
             {2, "transfer cancelled"},
             {3, "transfer deadline passed"},
             {0, "transaction failed, aborting\n"},
             {4, "no answer within 5 s"}}) {
      // Only the row's name is altered, to keep it on one line: "aborting\n" is shown as
      // "aborting|". The packet and the expected message keep the newline, so the text must come
      // through unchanged.
      std::string shown = text;
      if (!shown.empty() && shown.back() == '\n') shown.back() = '|';
      cases.push_back({n + "the controller's ERROR " + std::to_string(code) + " \"" + shown + "\"", t,
                       answeringRequest(errorPacket(code, text)), nullptr, FailureKind::ControllerError, text,
                       static_cast<int>(code)});
    }
    cases.push_back({n + "an answer of the wrong kind", t, answeringRequest(wrongKind(t)), nullptr,
                     FailureKind::Protocol, noKind});
    // The opcode of an ACK with only half of its block number: even for a write, which waits for
    // an ACK, the length must be refused before the number is read.
    cases.push_back({n + "an answer too short for a packet", t, answeringRequest(Bytes{0, 4, 0}), nullptr,
                     FailureKind::Protocol, EBADOP});
    cases.push_back({n + "a file name too long for the request", t, nullptr, nullptr, FailureKind::NameTooLong,
                     s ? "file name too long for the block size" : "file name too long for a TFTP request", -1, false,
                     "127.0.0.1", longName});
    // The last argument is true only for STFTP, where a socket that cannot be created counts as a
    // connect's failure and so as a read's, even in a write. TFTP keeps the outcome of its own
    // direction.
    cases.push_back({n + "no socket", t, nullptr, [](Peer& p) { p.socketFails = true; }, FailureKind::Socket,
                     "Socket Creation failed", -1, s});
    // Silence: the TFTP resend schedule, or the STFTP frame's bound, runs out.
    cases.push_back({n + "a silent controller", t, nullptr, nullptr, FailureKind::NoAnswer, FAILED});
    // Only a read receives a file to limit. Its right answer carries 512 bytes, which already
    // passes the limit of 100.
    if (!w) {
      cases.push_back({n + "the first block over the size limit", t, answeringRequest(rightAnswer(t)), nullptr,
                       FailureKind::SizeLimit, "transfer stopped at its size limit of 100 bytes", -1, false,
                       "127.0.0.1", "cfg", false, 100});
    }
    if (!s) {
      // The same fault gives ConnectionLost in the STFTP row further down: a refused datagram is
      // the socket's failure, a refused stream send means the connection is gone. The message is
      // the same for both, so only the kind tells them apart.
      cases.push_back({n + "every send refused", t, nullptr, [](Peer& p) { p.failSendsFrom = 0; },
                       FailureKind::Socket, FAILED});
      // The payload alone is TFTP_PACKET_SIZE bytes, so the four header bytes take the datagram
      // past that size.
      cases.push_back({n + "a datagram too long from the controller", t,
                       answeringRequest(data(1, pattern(TFTP_PACKET_SIZE, 4))), nullptr, FailureKind::Protocol,
                       FAILED});
      // The rows below need a connection, which TFTP over UDP does not have.
      continue;
    }
    // STFTP: the connect, the connection, the frames.
    cases.push_back({n + "a host that is no address", t, nullptr, nullptr, FailureKind::BadAddress,
                     "connect failed (inet_pton)", -1, true, "controller.example"});
    // The kind is coarser than the reason: two reasons become Unreachable and four become Socket.
    // The test after this table checks that the reason itself is kept beside the kind.
    const std::vector<std::pair<ConnectFailure, FailureKind>> connects = {
        {{ConnectReason::Refused, 111}, FailureKind::ConnectRefused},
        {{ConnectReason::NoAnswer, 110}, FailureKind::ConnectNoAnswer},
        {{ConnectReason::NoRoute, 113}, FailureKind::Unreachable},
        {{ConnectReason::NetworkUnreachable, 101}, FailureKind::Unreachable},
        {{ConnectReason::Reset, 104}, FailureKind::Socket},
        {{ConnectReason::AddressNotAvailable, 99}, FailureKind::Socket},
        {{ConnectReason::NotPermitted, 1}, FailureKind::Socket},
        {{ConnectReason::Other, 71}, FailureKind::Socket},
    };
    for (const auto& [why, kind] : connects) {
      // The reason's number goes into the name because several rows share a kind. The fault copies
      // the failure, since it runs after this list is gone.
      cases.push_back({n + "a connect failing with reason " + std::to_string(static_cast<int>(why.reason)), t, nullptr,
                       [why](Peer& p) {
                         p.connectFails = true;
                         p.connectFailed = why;
                       },
                       kind, "connect failed", -1, true});
    }
    cases.push_back({n + "the controller closes", t, [](Peer& p, const Bytes&, size_t) { p.close(); }, nullptr,
                     FailureKind::ConnectionLost, FAILED});
    cases.push_back({n + "the connection fails", t, [](Peer& p, const Bytes&, size_t) { p.failReceive(); }, nullptr,
                     FailureKind::ConnectionLost, FAILED});
    cases.push_back({n + "every stream send fails", t, nullptr, [](Peer& p) { p.failSendsFrom = 0; },
                     FailureKind::ConnectionLost, FAILED});
    cases.push_back({n + "a frame longer than a packet", t, answeringRequestWithBytes(Bytes{0xFF, 0xFF, 0, 3, 0, 1}),
                     nullptr, FailureKind::Protocol, FAILED});
    // The opcode is the one awaited, so the answer passes the check of its kind and fails on its
    // number: 7 where a write expects ACK 0 and a read expects DATA 1.
    cases.push_back({n + "an answer of the wrong number", t, answeringRequest(w ? ack(7) : data(7, pattern(10, 3))),
                     nullptr, FailureKind::Protocol, "invalid block received"});
    if (!w) {
      // The opcode is DATA's 3 with the top bit set; the block number and contents are otherwise
      // acceptable.
      cases.push_back({n + "an encrypted DATA in a plain transfer", t,
                       answeringRequest(data(1, pattern(10, 3), 0x8003)), nullptr, FailureKind::Protocol,
                       "encrypted DATA in a plain transfer"});
      // A short block taken as the last, and the controller goes on with the next: the block
      // sizes differ.
      cases.push_back({n + "more DATA after the block taken as the last", t,
                       [](Peer& p, const Bytes& packet, size_t) {
                         // With large blocks, 512 bytes are a short block, so the read
                         // acknowledges it as the last. That ACK brings DATA 2. With small blocks
                         // the same 512 bytes would be a full block and DATA 2 the one expected,
                         // so this row needs largeBlocks.
                         if (opcodeOf(packet) == 1) p.answer(data(1, pattern(512, 3)));
                         if (opcodeOf(packet) == 4) p.answer(data(2, pattern(512, 4)));
                       },
                       nullptr, FailureKind::Protocol, "invalid block received", -1, false, "127.0.0.1", "cfg", true});
    }
  }
  return cases;
}

class FailureKinds : public ::testing::TestWithParam<KindCase> {};
TEST_P(FailureKinds, EveryFailureCarriesTheKindDecidedWhereItFailed) {
  const KindCase& c = GetParam();
  installAddressConversions();
  Peer peer(c.script);
  if (c.faults) c.faults(peer);
  // A control that was never opened has no wake handle and would fail each transfer at once with a
  // Socket kind, hiding the failure under test.
  OpenControl control;
  control.maxBytes = c.maxBytes;
  if (c.stop == Stop::CancelBefore) control.stop.cancelled = true;
  if (c.stop == Stop::DeadlineAt) control.stop.deadline = 3000;
  Bytes contents = pattern(2000, 9);
  TransferResult result;
  fake::start(&peer);
  const char* host = c.host.c_str();
  const char* name = c.fileName.c_str();
  // Built by hand rather than from the fixed configurations, because rows vary the host, the file
  // name and the block size.
  const TransferRequest request{
      host, name,
      isStftp(c.transfer) ? stftpTransport(AddressFamily::Ipv4, c.largeBlocks ? BlockSize::Large : BlockSize::Small)
                          : udpTransport()};
  if (isWrite(c.transfer)) {
    writeFile(request, contents.data(), contents.size(), &result, &control);
  } else {
    readFile(request, &result, &control);
  }
  fake::stop();
  // A connect's failure is a read's in either direction: an STFTP write that is refused expects
  // ReadFailure, while one whose connection closes later expects WriteFailure.
  const TransferOutcome failure =
      isWrite(c.transfer) && !c.connectFailure ? TransferOutcome::WriteFailure : TransferOutcome::ReadFailure;
  EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(failure));
  EXPECT_EQ(static_cast<int>(result.kind), static_cast<int>(c.kind));
  EXPECT_EQ(std::string(result.message), c.message);
  EXPECT_EQ(result.controllerErrorCode, c.code);
  // Checked for every row, since each way of failing leaves by its own path and must still close
  // its socket and never wait without a bound.
  EXPECT_EQ(fake::record().socketsOpen, 0) << "a socket left open";
  EXPECT_FALSE(fake::record().unboundedWait);
  for (const std::string& v : fake::record().violations) ADD_FAILURE() << "fake platform: " << v;
  transferResultFree(&result);
}
INSTANTIATE_TEST_SUITE_P(Table, FailureKinds, ::testing::ValuesIn(kindCases()), RowName());

// A failed connect's reason as the platform gave it, beside the kind; for no answer (a deadline
// that passed during the connect included) the time waited.
TEST(FailureKindsOfTheConnect, TheReasonAndTheTimeWaitedGoBesideTheKind) {
  installAddressConversions();
  struct Case {
    const char* name;
    ConnectFailure why;
    int64_t connectMs;
    // Zero means no deadline: the row where the system gives up waits 127000 ms under it.
    uint64_t deadline;
    FailureKind kind;
    ConnectReason reason;
    uint64_t waited;
    int64_t connectAt = 0;  // the fake clock when the transfer begins, the deadline counted from 0
  };
  const std::vector<Case> cases = {
      {"refused", {ConnectReason::Refused, 111}, 0, 0, FailureKind::ConnectRefused, ConnectReason::Refused, 0},
      {"the system gave up", {ConnectReason::NoAnswer, 110}, 127000, 0, FailureKind::ConnectNoAnswer,
       ConnectReason::NoAnswer, 127000},
      {"the deadline came first", {}, 5000, 300, FailureKind::Deadline, ConnectReason::NoAnswer, 300},
      // A deadline of 1 s whose connect began 2 ms into it waited the whole second, not 998 ms.
      {"the deadline came first, counted from before the connect", {}, 5000, 1000, FailureKind::Deadline,
       ConnectReason::NoAnswer, 1000, 2},
  };
  for (const Case& c : cases) {
    Peer peer(nullptr);
    // Set in the deadline rows too, but there the connect would fail only at 5000 ms and the
    // deadline falls first. Their empty failure is never delivered, so the NoAnswer they expect
    // must come from the transfer itself.
    peer.connectFails = true;
    peer.connectFailed = c.why;
    peer.connectMs = c.connectMs;
    OpenControl control;
    control.stop.deadline = c.deadline;
    TransferResult result;
    fake::start(&peer);
    // After the start, so that the clock has moved when the transfer begins while the deadline
    // still counts from 0. With 2 ms here and a deadline of 1000, the connect itself lasts 998 ms,
    // yet 1000 must be reported.
    fake::advance(c.connectAt);
    stftpReadFile(STFTP_CFG, &result, &control);
    fake::stop();
    EXPECT_EQ(static_cast<int>(result.kind), static_cast<int>(c.kind)) << c.name;
    EXPECT_EQ(static_cast<int>(result.connect.reason), static_cast<int>(c.reason)) << c.name;
    EXPECT_EQ(result.connectWaitedMilliseconds, c.waited) << c.name;
    transferResultFree(&result);
  }
}

}  // namespace
