#include "transfer/tftp_udp.h"

#include <cstdlib>
#include <cstring>

#include "transfer/file_source.h"

namespace {

// Sends one datagram; a send the socket refuses is repeated after a pause, a bounded number of
// times.
bool sendWithRepeats(PlatformSocket socket, const uint8_t* packet, size_t length, const NetAddress& to,
                     const TransferControl* control) {
  const StopSignal* stop = stopOf(control);
  for (int repeat = 0;; ++repeat) {
    const IoResult sent = platformSendTo(socket, packet, length, to);
    if (sent.status == IoStatus::Done && sent.bytes == length) return true;
    if (repeat == TFTP_SEND_REPEATS) return false;
    platformSleepMilliseconds(TFTP_SEND_REPEAT_DELAY_MS, stop);
    if (stopSaysStop(stop, platformMonotonicMilliseconds())) return false;
  }
}

// The first answer comes from the controller's transfer port, which is not yet known, but it
// must come from the controller's address: anyone else on the network could otherwise take the
// transfer over. Later answers must come from exactly the learnt transfer address.
bool fromController(const NetAddress& from, const NetAddress& destination, bool learning) {
  if (!learning) return sameNetAddress(from, destination);
  NetAddress sameHostAndPort = from;
  sameHostAndPort.port = destination.port;
  return sameNetAddress(sameHostAndPort, destination);
}

// Sends ERROR `code` once; the outcome is ignored.
void sendError(PlatformSocket socket, int code, const NetAddress& to) {
  uint8_t error[TFTP_ERROR_PACKET_SIZE];
  const size_t length = buildTftpError(code, error);
  (void)platformSendTo(socket, error, length, to);
}

WaitTime waitTimeOf(uint64_t milliseconds) {
  return WaitTime{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
}

// The exchange failed (`message` TRANSACTION_FAILED) or the answer was too short to read
// (TRANSACTION_FAILED_EBADOP): recorded, and the controller is told with ERROR 0. (Both
// transports record first and tell the controller after; the caller learns of it only when the
// transfer returns, so the order is not seen from Java.)
// A stop of the caller's control is recorded as such, whatever the exchange saw.
void failExchange(const TftpTransfer* t, TransferOutcome outcome, FailureKind kind, const char* message,
                  TransferResult* result) {
  if (controlSaysStop(t->control, platformMonotonicMilliseconds())) {
    failStopped(result, outcome, stopOf(t->control));
  } else {
    failTransfer(result, outcome, kind, message);
  }
  sendTftpError(t, *result);
}

// The answer of an exchange as a packet; false after recording why there is none.
bool receivedPacket(const TftpTransfer* t, TransferOutcome outcome, IoResult exchanged, ReceivedPacket* packet,
                    TransferResult* result) {
  if (exchanged.status != IoStatus::Done) {
    // The schedule ran out (no answer), a datagram too long, or the socket failed.
    failExchange(t, outcome, kindOfStatus(exchanged.status), TRANSACTION_FAILED, result);
    return false;
  }
  if (!readTftpPacket(t->answer, exchanged.bytes, packet)) {
    failExchange(t, outcome, FailureKind::Protocol, TRANSACTION_FAILED_EBADOP, result);
    return false;
  }
  return true;
}

NetAddress controllerAddress(const char* hostText) {
  NetAddress server{};
  server.family = PLATFORM_AF_INET;
  server.port = TFTP_PORT;
  platformInetAddr(hostText, server.address);
  return server;
}

// Whether `number` is the block before `awaited`, both taken as plain integers: while block 0
// is awaited (after the wrap) no block counts as the previous one.
bool isPreviousBlock(uint16_t number, uint16_t awaited) {
  return static_cast<int>(number) == static_cast<int>(awaited) - 1;
}

// One copy of the outstanding packet, counted on its schedule.
bool sendCopy(TftpTransfer* t) {
  if (!sendWithRepeats(t->socket, t->packet, t->packetLength, t->server, t->control)) return false;
  ++t->schedule.copies;
  t->schedule.lastCopyAt = platformMonotonicMilliseconds();
  return true;
}

// Starts the next cycle of the schedule: the packet goes out (again).
bool startCycle(TftpTransfer* t) {
  if (!sendCopy(t)) return false;
  ++t->schedule.cycles;
  // Counted from the send, so a send that needed repeats still gets its whole wait.
  t->schedule.cycleEnd = platformMonotonicMilliseconds() + TFTP_ANSWER_WAIT_MS;
  return true;
}

// The next outstanding packet, on a new schedule; its payload, if any, is written behind the
// header by the caller.
void setPacket(TftpTransfer* t, uint16_t opcode, uint16_t number, size_t payloadLength) {
  writeU16(t->packet, opcode);
  writeU16(t->packet + 2, number);
  t->packetLength = TFTP_HEADER_SIZE + payloadLength;
  t->schedule = TftpSchedule{};
}

}  // namespace

IoResult tftpExchange(TftpTransfer* t) {
  if (t->schedule.cycles == 0 && !startCycle(t)) return ioFailed();
  const bool learning = t->phase == TransferPhase::Request;
  for (;;) {
    const uint64_t now = platformMonotonicMilliseconds();
    if (now >= t->schedule.cycleEnd) {
      // A cycle without the awaited answer: the packet goes out again, whatever came meanwhile.
      if (t->schedule.cycles >= TFTP_EXCHANGE_CYCLES) return ioFailed(IoStatus::TimedOut);
      if (!startCycle(t)) return ioFailed();
      continue;
    }
    const WaitTime wait = waitTimeOf(t->schedule.cycleEnd - now);
    const IoStatus ready = platformWaitReadable(t->socket, &wait, stopOf(t->control));
    if (ready == IoStatus::Failed || ready == IoStatus::Stopped) return ioFailed(ready);
    if (ready == IoStatus::TimedOut) continue;
    NetAddress from{};
    const IoResult received = platformRecvFrom(t->socket, t->answer, sizeof t->answer, &from);
    if (received.status == IoStatus::NothingQueued) continue;  // the readiness was stale
    const bool sourceKnown = received.status == IoStatus::Done || received.status == IoStatus::TooLong;
    if (sourceKnown && !fromController(from, t->server, learning)) {
      // RFC 1350: a datagram from another transfer ID is answered with ERROR 5, and the
      // transfer goes on undisturbed.
      sendError(t->socket, TFTP_ERROR_UNKNOWN_TRANSFER_ID, from);
      continue;
    }
    // A failed receive, or an oversize datagram from the controller, ends the exchange.
    if (received.status != IoStatus::Done) return received;
    t->answerFrom = from;
    return received;
  }
}

bool tftpResend(TftpTransfer* t) { return sendCopy(t); }

void tftpSendOnly(TftpTransfer* t) {
  (void)sendWithRepeats(t->socket, t->packet, t->packetLength, t->server, t->control);
}

void sendTftpError(const TftpTransfer* t, const TransferResult& result) {
  if (!stoppedByControl(result)) return sendError(t->socket, TFTP_ERROR_UNDEFINED, t->server);
  uint8_t error[TFTP_STOP_ERROR_PACKET_SIZE];
  const size_t length = buildTftpStopError(result.message, error);
  (void)platformSendTo(t->socket, error, length, t->server);
}

namespace {

// The first answer teaches the controller's transfer address.
void acceptAnswer(TftpTransfer* t) {
  if (t->phase != TransferPhase::Request) return;
  t->server = t->answerFrom;
  t->phase = TransferPhase::Blocks;
}

// The blocks of a write from `source`, after the WRQ in t->packet: each block is read into the
// packet, the only copy kept for its resends. Returns at the end or after recording a failure.
void sendBlocks(TftpTransfer* t, const FileSource& source, TransferResult* result) {
  constexpr TransferOutcome FAILED = TransferOutcome::WriteFailure;
  uint16_t block = 0;  // the block whose ACK is awaited; ACK 0 answers the WRQ
  uint64_t position = 0;
  size_t chunk = 0;  // data bytes in the DATA packet in flight
  // Every extra copy of the previous packet may draw one more ACK of it: that many repeated
  // ACKs of the previous block are its echoes, not news of a lost DATA.
  int echoesAwaited = 0;
  bool resentOnRepeat = false;  // the current DATA went again once for a repeated ACK
  while (t->phase != TransferPhase::Done) {
    ReceivedPacket ack{};
    if (!receivedPacket(t, FAILED, tftpExchange(t), &ack, result)) return;
    if (ack.opcode == TFTP_ERROR) return failWithErrorText(result, FAILED, ack);
    if (ack.opcode != TFTP_ACK) return failTransfer(result, FAILED, FailureKind::Protocol, NO_ACK_RECEIVED);
    if (ack.field != block) {
      // A repeated ACK of the previous block that is no echo of our own resends means our DATA
      // was lost: send it again now. Counting the echoes keeps one duplicated ACK from doubling
      // every later block against a server that acknowledges every copy (RFC 1123's sorcerer's
      // apprentice); the gap after the first such resend keeps a path that doubles every ACK
      // from growing the copies block by block. Any other number is stale: the schedule goes
      // on as it was.
      if (!isPreviousBlock(ack.field, block)) continue;
      if (echoesAwaited > 0) {
        --echoesAwaited;
        continue;
      }
      if (resentOnRepeat && platformMonotonicMilliseconds() - t->schedule.lastCopyAt < TFTP_REPEAT_RESEND_GAP_MS) {
        continue;
      }
      resentOnRepeat = true;
      if (!tftpResend(t)) return failExchange(t, FAILED, FailureKind::Socket, TRANSACTION_FAILED, result);
      continue;
    }
    echoesAwaited = t->schedule.copies - 1;
    resentOnRepeat = false;
    if (t->phase == TransferPhase::Blocks) {
      position += chunk;
      // A short block, an empty one included, was the last.
      if (chunk < TFTP_BLOCK_SIZE) return;
      if (!reportProgress(t->control, position)) {
        return failExchange(t, FAILED, FailureKind::Cancelled, TRANSACTION_FAILED, result);
      }
    }
    acceptAnswer(t);
    ++block;  // wraps from 65535 to 0
    // A source of unknown length that gives fewer bytes than a block has ended: that block is
    // the last.
    if (!readSourceBlock(source, position, t->packet + TFTP_HEADER_SIZE, TFTP_BLOCK_SIZE, &chunk)) {
      failSource(result, FAILED, source);
      return sendTftpError(t, *result);
    }
    setPacket(t, TFTP_DATA, block, chunk);
  }
}

// The blocks of a read into `sink`, after the RRQ in t->packet. Returns at the end or after
// recording a failure.
void receiveBlocks(TftpTransfer* t, const FileSink& sink, TransferResult* result) {
  constexpr TransferOutcome FAILED = TransferOutcome::ReadFailure;
  uint16_t awaited = 1;
  uint64_t received = 0;
  for (;;) {
    ReceivedPacket data{};
    if (!receivedPacket(t, FAILED, tftpExchange(t), &data, result)) return;
    if (data.opcode == TFTP_ERROR) return failWithErrorText(result, FAILED, data);
    if (data.opcode != TFTP_DATA) return failTransfer(result, FAILED, FailureKind::Protocol, NO_DATA_RECEIVED);
    if (data.field != awaited) {
      // A repeat of the previous block means our last packet was lost: send it again now. Any
      // other number is stale: the schedule goes on as it was.
      if (isPreviousBlock(data.field, awaited) && !tftpResend(t)) {
        return failExchange(t, FAILED, FailureKind::Socket, TRANSACTION_FAILED, result);
      }
      continue;
    }
    // The block is the controller's: from here on it is where the transfer's packets go, the
    // ERROR of a stop on this very block included.
    acceptAnswer(t);
    if (!withinLimit(t->control, received, data.payloadLength)) {
      failLimit(result, FAILED, t->control->maxBytes);
      return sendTftpError(t, *result);
    }
    if (!sink.functions->append(sink.context, data.payload, data.payloadLength)) {
      failSink(result, FAILED, sink);
      if (sinkFailureTold(sink)) sendTftpError(t, *result);
      return;
    }
    received += data.payloadLength;
    setPacket(t, TFTP_ACK, awaited, 0);
    ++awaited;  // wraps from 65535 to 0
    if (data.payloadLength < TFTP_BLOCK_SIZE) break;
    if (!reportProgress(t->control, received)) {
      return failExchange(t, FAILED, FailureKind::Cancelled, TRANSACTION_FAILED, result);
    }
  }
  // The last ACK goes once; nothing more is awaited.
  t->phase = TransferPhase::Done;
  tftpSendOnly(t);
}

// A socket and the request for a transfer, or false after recording the failure.
bool openTransfer(TftpTransfer* t, const TransferRequest& request, TftpOpcode opcode, TransferResult* result) {
  const TransferOutcome failure = opcode == TFTP_RRQ ? TransferOutcome::ReadFailure : TransferOutcome::WriteFailure;
  t->socket = PLATFORM_INVALID_SOCKET;
  if (!controlLetsStart(t->control, failure, result)) return false;
  if (std::strlen(request.fileName) > TFTP_MAX_FILE_NAME_LENGTH) {
    failTransfer(result, failure, FailureKind::NameTooLong, TFTP_FILE_NAME_TOO_LONG);
    return false;
  }
  t->socket = platformUdpSocket();
  if (t->socket == PLATFORM_INVALID_SOCKET) {
    failTransfer(result, failure, FailureKind::Socket, SOCKET_CREATION_FAILED);
    return false;
  }
  t->server = controllerAddress(request.host);
  t->phase = TransferPhase::Request;
  t->packetLength = buildTftpRequest(opcode, request.fileName, t->packet);
  return true;
}

// The one cleanup of every transfer, on every path.
void closeTransfer(TftpTransfer* t, TransferResult* result) {
  if (transferFailed(*result)) fileBufferFree(&result->file);
  if (t->socket != PLATFORM_INVALID_SOCKET) platformCloseSocket(t->socket);
}

}  // namespace

void tftpWriteFrom(const TransferRequest& request, const FileSource& source, TransferResult* result,
                   TransferControl* control) {
  TftpTransfer t{};
  t.control = control;
  if (openTransfer(&t, request, TFTP_WRQ, result)) sendBlocks(&t, source, result);
  closeTransfer(&t, result);
}

void tftpReadInto(const TransferRequest& request, const FileSink& sink, TransferResult* result,
                  TransferControl* control) {
  TftpTransfer t{};
  t.control = control;
  if (openTransfer(&t, request, TFTP_RRQ, result)) receiveBlocks(&t, sink, result);
  closeTransfer(&t, result);
}

void tftpWriteFile(const TransferRequest& request, const uint8_t* data, size_t length, TransferResult* result,
                   TransferControl* control) {
  // The TFTP send never keeps anything in its source.
  tftpWriteFrom(request, memorySource(const_cast<uint8_t*>(data), length), result, control);
}

void tftpReadFile(const TransferRequest& request, TransferResult* result, TransferControl* control) {
  tftpReadInto(request, memorySink(&result->file), result, control);
}
