#include "transfer/tftp_udp.h"

#include <cstdlib>
#include <cstring>

#include "transfer/file_buffer.h"

namespace {

constexpr size_t TFTP_ACK_SIZE = 4;
// Sends one datagram; a send the socket refuses is repeated after a pause, a bounded number of
// times.
bool sendWithRepeats(PlatformSocket socket, const uint8_t* packet, size_t length, const NetAddress& to) {
  for (int repeat = 0;; ++repeat) {
    if (platformSendTo(socket, packet, length, to) == static_cast<long>(length)) return true;
    if (repeat == TFTP_SEND_REPEATS) return false;
    platformSleepMilliseconds(TFTP_SEND_REPEAT_DELAY_MS);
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

// RFC 1350: a datagram from another transfer ID is answered with ERROR 5, and the transfer
// goes on undisturbed.
void answerStranger(PlatformSocket socket, const NetAddress& stranger, uint8_t* buffer) {
  const size_t length = buildTftpError(TFTP_ERROR_UNKNOWN_TRANSFER_ID, buffer);
  platformSendTo(socket, buffer, length, stranger);
}

WaitTime waitTimeOf(uint64_t milliseconds) {
  return WaitTime{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
}

// The exchange failed or the answer was too short to read: recorded, and the controller is told
// with ERROR 0. (Both transports record first and tell the controller after; the caller learns
// of it only when the transfer returns, so the order is not seen from Java.)
void failExchange(TransferResult* result, TransferOutcome outcome, int exchanged, PlatformSocket socket,
                  const NetAddress& server, uint8_t* buffer) {
  failTransfer(result, outcome, exchanged < 0 ? TRANSACTION_FAILED : TRANSACTION_FAILED_EBADOP);
  sendTftpError(socket, server, buffer);
}

NetAddress controllerAddress(const char* hostText) {
  NetAddress server{};
  server.family = PLATFORM_AF_INET;
  server.port = TFTP_PORT;
  platformInetAddr(hostText, server.address);
  return server;
}

// Each transfer passes through these: the request is outstanding (its answer teaches the
// transfer address), then the blocks, then it is over.
enum class TransferPhase { Request, Blocks, Done };

// One step of a transfer: waits for the next answer to the current packet on its schedule.
int exchangeStep(PlatformSocket socket, const NetAddress& server, TransferPhase phase, const uint8_t* packet,
                 size_t packetLength, uint8_t* answer, NetAddress* from, TftpSchedule* schedule) {
  return tftpExchange(socket, server, phase == TransferPhase::Request, from, packet, packetLength, answer,
                      TFTP_PACKET_SIZE, schedule);
}

// Whether `number` is the block before `awaited`, both taken as plain integers: while block 0
// is awaited (after the wrap) no block counts as the previous one.
bool isPreviousBlock(uint16_t number, uint16_t awaited) {
  return static_cast<int>(number) == static_cast<int>(awaited) - 1;
}

// Starts the next cycle of `schedule`: the packet goes out (again).
bool startCycle(PlatformSocket socket, const NetAddress& destination, const uint8_t* packet, size_t packetLength,
                TftpSchedule* schedule) {
  if (packet != nullptr && packetLength > 0) {
    if (!sendWithRepeats(socket, packet, packetLength, destination)) return false;
    ++schedule->copies;
    schedule->lastCopyAt = platformMonotonicMilliseconds();
  }
  ++schedule->cycles;
  // Counted from the send, so a send that needed repeats still gets its whole wait.
  schedule->cycleEnd = platformMonotonicMilliseconds() + TFTP_ANSWER_WAIT_MS;
  return true;
}

}  // namespace

int tftpExchange(PlatformSocket socket, const NetAddress& destination, bool learning, NetAddress* source,
                 const uint8_t* packet, size_t packetLength, uint8_t* receiveBuffer, size_t capacity,
                 TftpSchedule* schedule) {
  TftpSchedule once{};
  if (schedule == nullptr) schedule = &once;
  if (schedule->cycles == 0 && !startCycle(socket, destination, packet, packetLength, schedule)) {
    return TFTP_EXCHANGE_FAILED;
  }
  if (receiveBuffer == nullptr || capacity == 0) return TFTP_EXCHANGE_FAILED;
  for (;;) {
    const uint64_t now = platformMonotonicMilliseconds();
    if (now >= schedule->cycleEnd) {
      // A cycle without the awaited answer: the packet goes out again, whatever came meanwhile.
      if (schedule->cycles >= TFTP_EXCHANGE_CYCLES) return TFTP_EXCHANGE_FAILED;
      if (!startCycle(socket, destination, packet, packetLength, schedule)) return TFTP_EXCHANGE_FAILED;
      continue;
    }
    const WaitTime wait = waitTimeOf(schedule->cycleEnd - now);
    const WaitResult ready = platformWaitReadable(socket, &wait);
    if (ready == WAIT_ERROR) return TFTP_EXCHANGE_FAILED;
    if (ready == WAIT_TIMEOUT) continue;
    NetAddress from{};
    const long received = platformRecvFrom(socket, receiveBuffer, capacity, &from);
    if (received == PLATFORM_NOTHING_QUEUED) continue;  // the readiness was stale
    const bool sourceKnown = received >= 0 || received == PLATFORM_DATAGRAM_TOO_LONG;
    const bool stranger = sourceKnown && !fromController(from, destination, learning);
    // A failed receive, or an oversize datagram from the controller, ends the exchange.
    if (received < 0 && !stranger) return TFTP_EXCHANGE_FAILED;
    if (stranger) {
      answerStranger(socket, from, receiveBuffer);
      continue;
    }
    if (source != nullptr) *source = from;
    return static_cast<int>(received);
  }
}

bool tftpResend(PlatformSocket socket, const NetAddress& destination, const uint8_t* packet, size_t packetLength,
                TftpSchedule* schedule) {
  if (!sendWithRepeats(socket, packet, packetLength, destination)) return false;
  ++schedule->copies;
  schedule->lastCopyAt = platformMonotonicMilliseconds();
  return true;
}

void sendTftpError(PlatformSocket socket, const NetAddress& server, uint8_t* buffer) {
  const size_t length = buildTftpError(TFTP_ERROR_UNDEFINED, buffer);
  platformSendTo(socket, buffer, length, server);
}

void tftpSendFile(PlatformSocket socket, NetAddress* server, uint8_t* packet, size_t requestLength, const uint8_t* data,
                  size_t length, TransferResult* result) {
  constexpr TransferOutcome FAILED = TransferOutcome::WriteFailure;
  uint8_t answer[TFTP_PACKET_SIZE];
  TransferPhase phase = TransferPhase::Request;
  uint16_t block = 0;  // the block whose ACK is awaited; ACK 0 answers the WRQ
  size_t position = 0;
  size_t chunk = 0;  // data bytes in the DATA packet in flight
  size_t packetLength = requestLength;
  TftpSchedule schedule{};
  // Every extra copy of the previous packet may draw one more ACK of it: that many repeated
  // ACKs of the previous block are its echoes, not news of a lost DATA.
  int echoesAwaited = 0;
  bool resentOnRepeat = false;  // the current DATA went again once for a repeated ACK
  while (phase != TransferPhase::Done) {
    NetAddress from{};
    const int exchanged = exchangeStep(socket, *server, phase, packet, packetLength, answer, &from, &schedule);
    ReceivedPacket ack{};
    if (exchanged < 0 || !readTftpPacket(answer, static_cast<size_t>(exchanged), &ack)) {
      failExchange(result, FAILED, exchanged, socket, *server, packet);
      return;
    }
    if (ack.opcode == TFTP_ERROR) {
      failWithErrorText(result, FAILED, ack);
      return;
    }
    if (ack.opcode != TFTP_ACK) {
      failTransfer(result, FAILED, NO_ACK_RECEIVED);
      return;
    }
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
      if (resentOnRepeat && platformMonotonicMilliseconds() - schedule.lastCopyAt < TFTP_REPEAT_RESEND_GAP_MS) {
        continue;
      }
      resentOnRepeat = true;
      if (!tftpResend(socket, *server, packet, packetLength, &schedule)) {
        failExchange(result, FAILED, TFTP_EXCHANGE_FAILED, socket, *server, packet);
        return;
      }
      continue;
    }
    echoesAwaited = schedule.copies - 1;
    resentOnRepeat = false;
    schedule = TftpSchedule{};
    if (phase == TransferPhase::Request) {
      *server = from;
      phase = TransferPhase::Blocks;
    } else {
      position += chunk;
      // A short block, an empty one included, was the last.
      if (chunk < TFTP_BLOCK_SIZE) {
        phase = TransferPhase::Done;
        continue;
      }
    }
    ++block;  // wraps from 65535 to 0
    chunk = length - position < TFTP_BLOCK_SIZE ? length - position : TFTP_BLOCK_SIZE;
    writeU16(packet, TFTP_DATA);
    writeU16(packet + 2, block);
    if (chunk > 0) std::memcpy(packet + TFTP_HEADER_SIZE, data + position, chunk);
    packetLength = TFTP_HEADER_SIZE + chunk;
  }
}

void tftpRecvFile(PlatformSocket socket, NetAddress* server, const uint8_t* request, size_t requestLength,
                  TransferResult* result) {
  constexpr TransferOutcome FAILED = TransferOutcome::ReadFailure;
  uint8_t answer[TFTP_PACKET_SIZE];
  uint8_t ack[TFTP_ACK_SIZE];
  FileBuffer file{};
  TransferPhase phase = TransferPhase::Request;
  uint16_t awaited = 1;
  const uint8_t* packet = request;  // the RRQ, then the ACK of the last block received
  size_t packetLength = requestLength;
  TftpSchedule schedule{};
  while (phase != TransferPhase::Done) {
    NetAddress from{};
    const int exchanged = exchangeStep(socket, *server, phase, packet, packetLength, answer, &from, &schedule);
    ReceivedPacket data{};
    bool failed = true;
    if (exchanged < 0 || !readTftpPacket(answer, static_cast<size_t>(exchanged), &data)) {
      failExchange(result, FAILED, exchanged, socket, *server, answer);
    } else if (data.opcode == TFTP_ERROR) {
      failWithErrorText(result, FAILED, data);
    } else if (data.opcode != TFTP_DATA) {
      failTransfer(result, FAILED, NO_DATA_RECEIVED);
    } else if (data.field != awaited) {
      // A repeat of the previous block means our last packet was lost: send it again now. Any
      // other number is stale: the schedule goes on as it was.
      if (!isPreviousBlock(data.field, awaited)) continue;
      if (tftpResend(socket, *server, packet, packetLength, &schedule)) continue;
      failExchange(result, FAILED, TFTP_EXCHANGE_FAILED, socket, *server, answer);
    } else if (!fileBufferAppend(&file, data.payload, data.payloadLength)) {
      failOutOfMemory(result);
    } else {
      failed = false;
    }
    if (failed) {
      fileBufferFree(&file);
      return;
    }
    if (phase == TransferPhase::Request) {
      *server = from;
      phase = TransferPhase::Blocks;
    }
    writeU16(ack, TFTP_ACK);
    writeU16(ack + 2, awaited);
    packet = ack;
    packetLength = sizeof ack;
    schedule = TftpSchedule{};
    ++awaited;  // wraps from 65535 to 0
    if (data.payloadLength < TFTP_BLOCK_SIZE) phase = TransferPhase::Done;
  }
  // The last ACK goes once; nothing more is awaited.
  tftpExchange(socket, *server, false, nullptr, ack, sizeof ack, nullptr, 0, nullptr);
  result->file = file;
}

namespace {

// A socket and the server address for a transfer, or false after recording the failure.
bool openTransfer(const char* host, const char* fileName, TransferOutcome failure, PlatformSocket* socket,
                  NetAddress* server, TransferResult* result) {
  if (std::strlen(fileName) > TFTP_MAX_FILE_NAME_LENGTH) {
    failTransfer(result, failure, TFTP_FILE_NAME_TOO_LONG);
    return false;
  }
  *socket = platformUdpSocket();
  if (*socket == PLATFORM_INVALID_SOCKET) {
    failTransfer(result, failure, SOCKET_CREATION_FAILED);
    return false;
  }
  *server = controllerAddress(host);
  return true;
}

}  // namespace

void tftpWriteFile(const char* host, const char* fileName, const uint8_t* data, size_t length, TransferResult* result) {
  PlatformSocket socket = PLATFORM_INVALID_SOCKET;
  NetAddress server{};
  if (!openTransfer(host, fileName, TransferOutcome::WriteFailure, &socket, &server, result)) return;
  uint8_t packet[TFTP_PACKET_SIZE];
  const size_t requestLength = buildTftpRequest(TFTP_WRQ, fileName, packet);
  tftpSendFile(socket, &server, packet, requestLength, data, length, result);
  platformCloseSocket(socket);
}

void tftpReadFile(const char* host, const char* fileName, TransferResult* result) {
  PlatformSocket socket = PLATFORM_INVALID_SOCKET;
  NetAddress server{};
  if (!openTransfer(host, fileName, TransferOutcome::ReadFailure, &socket, &server, result)) return;
  uint8_t packet[TFTP_PACKET_SIZE];
  const size_t requestLength = buildTftpRequest(TFTP_RRQ, fileName, packet);
  tftpRecvFile(socket, &server, packet, requestLength, result);
  platformCloseSocket(socket);
}
