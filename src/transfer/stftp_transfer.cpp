#include "transfer/stftp_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "crypto/library_key.h"
#include "crypto/wipe.h"
#include "transfer/tftp_packet.h"

namespace {

// One OFB stream per transfer, from a zero feedback block, under the library key; the plain key
// lives only in this frame.
void startCipher(AesContext* cipher) {
  KeyBuffer key;
  loadLibraryKey(key.bytes);
  aesSetEncryptKey(key.bytes, cipher);
}

// The packet being built in the transfer's frame buffer, behind room for its prefix.
uint8_t* packetOf(StftpTransfer* t) { return t->frame + FRAME_PREFIX_SIZE; }

// The ERROR frame after a transfer the caller's control stopped goes out within this, whatever
// the controller does, so that the caller is not kept.
constexpr uint64_t STOPPED_ERROR_MILLISECONDS = 100;

// What a frame that failed to come or go says: a stream call that fails mid-connection has lost
// it (reset, broken pipe); a frame's bound that ran out is no answer.
FailureKind streamKind(IoStatus status) {
  return status == IoStatus::Failed ? FailureKind::ConnectionLost : kindOfStatus(status);
}

// An exchange that gave no packet: a failed or silent connection, or 0 to 3 bytes that are no
// TFTP packet, or the caller's control stopped it (then that is the message). Recorded first,
// then the controller is told with ERROR 0 (as TFTP does).
void failExchange(StftpTransfer* t, TransferOutcome outcome, FailureKind kind, const char* message,
                  TransferResult* result) {
  const bool stopped = controlSaysStop(t->control, platformMonotonicMilliseconds());
  if (stopped) {
    failStopped(result, outcome, stopOf(t->control));
  } else {
    failTransfer(result, outcome, kind, message);
  }
  const size_t length = stoppedByControl(*result) ? buildTftpStopError(result->message, packetOf(t))
                                                   : buildTftpError(TFTP_ERROR_UNDEFINED, packetOf(t));
  if (stopped) {
    (void)writeFrameWithin(t->link, packetOf(t), length, STOPPED_ERROR_MILLISECONDS);
  } else {
    (void)writeFrame(t->link, packetOf(t), length);
  }
}

// Tells the controller of a failure recorded already (a source that failed) with ERROR 0.
void sendErrorFrame(StftpTransfer* t) {
  const size_t length = buildTftpError(TFTP_ERROR_UNDEFINED, packetOf(t));
  (void)writeFrame(t->link, packetOf(t), length);
}

// The checks every answer goes through first. False after recording: no packet at all (the
// controller is then told), or the controller's ERROR.
bool readAnswer(StftpTransfer* t, TransferOutcome outcome, IoResult got, const uint8_t* reply, ReceivedPacket* answer,
                TransferResult* result) {
  if (got.status != IoStatus::Done) {
    failExchange(t, outcome, streamKind(got.status), TRANSACTION_FAILED, result);
    return false;
  }
  if (!readTftpPacket(reply, got.bytes, answer)) {
    failExchange(t, outcome, FailureKind::Protocol, TRANSACTION_FAILED_EBADOP, result);
    return false;
  }
  if (answer->opcode == TFTP_ERROR) {
    failWithErrorText(result, outcome, *answer);
    return false;
  }
  return true;
}

// Reads the next block of the source into `out` (its length in send.ahead) and, for an
// encrypted write, encrypts it there (the keystream runs on across blocks) and has the source
// keep it. False after recording a source that failed.
bool readBlock(StftpTransfer* t, uint8_t* out, TransferResult* result) {
  SendCursor& send = t->send;
  size_t count = 0;
  if (!readSourceBlock(send.source, send.read, out, t->blockSize, &count)) {
    failSource(result, TransferOutcome::WriteFailure, send.source);
    return false;
  }
  send.ahead = count;
  if (t->encrypted && count > 0) {
    aesOfbCrypt(out, out, static_cast<uint32_t>(count), &t->cipher);
    if (send.source.functions->keep != nullptr) {
      send.source.functions->keep(send.source.context, send.read, out, count);
      send.kept = send.read + count;
    }
  }
  send.read += count;
  return true;
}

// After a failed encrypted write: the same keystream from the start of the stream undoes the
// encryption (OFB is its own inverse), block by block through the frame, so the source holds
// its plain bytes again.
void restoreKept(StftpTransfer* t) {
  SendCursor& send = t->send;
  if (send.kept == 0) return;
  startCipher(&t->cipher);
  uint8_t* scratch = packetOf(t);
  for (uint64_t at = 0; at < send.kept;) {
    const size_t n = send.kept - at < t->blockSize ? static_cast<size_t>(send.kept - at) : t->blockSize;
    (void)send.source.functions->read(send.source.context, at, scratch, n);
    aesOfbCrypt(scratch, scratch, static_cast<uint32_t>(n), &t->cipher);
    send.source.functions->keep(send.source.context, at, scratch, n);
    at += n;
  }
}

// Follows the frames of a byte stream that arrives in pieces, for the drain: it only has to
// recognise one DATA frame, so it keeps the frame's first four bytes and counts the rest.
struct FrameScan {
  uint8_t prefix[FRAME_PREFIX_SIZE];
  size_t prefixHave = 0;
  size_t bodyLength = 0;
  size_t bodyHave = 0;
  uint8_t header[TFTP_HEADER_SIZE];
};

// Feeds `n` bytes; true once a whole DATA frame (flagged or not) numbered `block` was seen.
bool scanForData(FrameScan* scan, const uint8_t* bytes, size_t n, int block) {
  for (size_t i = 0; i < n;) {
    if (scan->prefixHave < sizeof scan->prefix) {
      scan->prefix[scan->prefixHave++] = bytes[i++];
      if (scan->prefixHave == sizeof scan->prefix) {
        scan->bodyLength = readU16(scan->prefix);
        scan->bodyHave = 0;
      }
    } else {
      const size_t take = std::min(n - i, scan->bodyLength - scan->bodyHave);
      for (size_t k = 0; k < take && scan->bodyHave + k < TFTP_HEADER_SIZE; ++k) {
        scan->header[scan->bodyHave + k] = bytes[i + k];
      }
      scan->bodyHave += take;
      i += take;
    }
    if (scan->prefixHave == sizeof scan->prefix && scan->bodyHave == scan->bodyLength) {
      const bool isData = scan->bodyLength >= TFTP_HEADER_SIZE &&
                          (readU16(scan->header) & ~ENCRYPTED_FLAG) == TFTP_DATA && readU16(scan->header + 2) == block;
      if (isData) return true;
      scan->prefixHave = 0;
    }
  }
  return false;
}

}  // namespace

bool drainConnection(FrameReader* reader, int moreDataBlock) {
  // Every block is acknowledged by now: a stop of the caller's control ends the drain as its
  // own bounds do (a Stopped wait is not Done).
  const uint64_t deadline = platformMonotonicMilliseconds() + DRAIN_TOTAL_MILLISECONDS;
  FrameScan scan{};
  size_t drained = 0;
  while (drained < DRAIN_MAX_BYTES) {
    const uint64_t now = platformMonotonicMilliseconds();
    if (now >= deadline) return true;
    const uint64_t left = deadline - now;
    WaitTime wait = FRAME_TIMEOUT;
    if (left < static_cast<uint64_t>(FRAME_TIMEOUT_SECONDS) * 1000) {
      wait = WaitTime{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    }
    uint8_t* bytes = nullptr;
    const IoResult got = readAnyBytes(reader, &bytes, &wait);
    if (got.status != IoStatus::Done) return true;  // closed, failed or silent: done
    if (moreDataBlock != DRAIN_NO_BLOCK && scanForData(&scan, bytes, got.bytes, moreDataBlock)) return false;
    drained += got.bytes;
  }
  return true;
}

namespace {

// Appends a received payload to the sink; false after recording its failure (and telling the
// controller of a sink of the caller's).
bool appendBlock(StftpTransfer* t, const FileSink& sink, const uint8_t* bytes, size_t n, TransferResult* result) {
  if (sink.functions->append(sink.context, bytes, n)) return true;
  if (sinkFailureTold(sink)) {
    failExchange(t, TransferOutcome::ReadFailure, sink.functions->failure, TRANSFER_SINK_FAILED, result);
  } else {
    failSink(result, TransferOutcome::ReadFailure, sink);
  }
  return false;
}

// The blocks of a read, into `sink`. Returns at the end or after recording a failure.
void receiveBlocks(StftpTransfer* t, const FileSink& sink, TransferResult* result) {
  constexpr TransferOutcome FAILED = TransferOutcome::ReadFailure;
  uint64_t received = 0;
  uint16_t expected = 1;
  uint8_t* reply = nullptr;
  IoResult got = exchangeFrames(&t->reader, packetOf(t), t->requestLength, &reply);
  for (;;) {
    ReceivedPacket packet{};
    if (!readAnswer(t, FAILED, got, reply, &packet, result)) return;
    if ((packet.opcode & ~ENCRYPTED_FLAG) != TFTP_DATA) return failTransfer(result, FAILED, FailureKind::Protocol, NO_DATA_RECEIVED);
    const bool flagged = (packet.opcode & ENCRYPTED_FLAG) != 0;
    // Without a cipher a flagged payload cannot be read: handing it on would pass ciphertext
    // off as the file.
    if (flagged && !t->encrypted) return failTransfer(result, FAILED, FailureKind::Protocol, UNEXPECTED_ENCRYPTED_DATA_MESSAGE);
    if (packet.field != expected) return failTransfer(result, FAILED, FailureKind::Protocol, INVALID_BLOCK_RECEIVED);
    const size_t n = packet.payloadLength;
    if (!withinLimit(t->control, received, n)) {
      failLimit(result, FAILED, t->control->maxBytes);
      return failExchange(t, FAILED, FailureKind::SizeLimit, TRANSACTION_FAILED, result);
    }
    // A plain block goes into the sink before its ACK, so a sink that fails is found first; a
    // flagged one is decrypted into the frame once its ACK is out, while the controller works on
    // the next block, and appended from there, but for the last, which nothing follows: it goes
    // in before its ACK as a plain one does. An unflagged payload in an encrypted transfer is
    // taken as it is and leaves the stream.
    const bool last = n != t->blockSize;
    const auto decryptAndAppend = [&]() {
      uint8_t* plain = packetOf(t);
      aesOfbCrypt(packet.payload, plain, static_cast<uint32_t>(n), &t->cipher);
      return appendBlock(t, sink, plain, n, result);
    };
    if (!flagged && !appendBlock(t, sink, packet.payload, n, result)) return;
    if (flagged && last && !decryptAndAppend()) return;
    received += n;
    uint8_t ack[TFTP_HEADER_SIZE];
    writeU16(ack, TFTP_ACK);
    writeU16(ack + 2, expected);
    // The last ACK may not get out (the controller may have closed already): the file is here.
    const IoStatus acked = writeFrame(t->link, ack, sizeof ack);
    if (flagged && !last && !decryptAndAppend()) return;
    if (last) break;
    // The next blocks' room (a file's fresh pages), in the controller's time too.
    if (sink.functions->ahead != nullptr) sink.functions->ahead(sink.context);
    if (acked != IoStatus::Done) return failExchange(t, FAILED, streamKind(acked), TRANSACTION_FAILED, result);
    if (!reportProgress(t->control, received)) {
      return failExchange(t, FAILED, FailureKind::Cancelled, TRANSACTION_FAILED, result);
    }
    ++expected;  // wraps from 65535 to 0
    got = readFrame(&t->reader, &reply);
  }
  // Done, unless the controller goes on with the next block: then the block taken as the last
  // was a full block of a smaller size, and what came so far is not the whole file.
  if (!drainConnection(&t->reader, static_cast<uint16_t>(expected + 1))) {
    failTransfer(result, FAILED, FailureKind::Protocol, INVALID_BLOCK_RECEIVED);
  }
}

// The blocks of a write from t->send. Each payload is read (and encrypted) into the frame
// ahead of its DATA, while the ACK of the packet before is awaited, so the copy and the cipher
// work in the network's time. Returns at the end or after recording a failure.
void sendBlocks(StftpTransfer* t, TransferResult* result) {
  constexpr TransferOutcome FAILED = TransferOutcome::WriteFailure;
  const IoStatus requested = writeFrame(t->link, packetOf(t), t->requestLength);
  if (requested != IoStatus::Done) return failExchange(t, FAILED, streamKind(requested), TRANSACTION_FAILED, result);
  uint8_t* payload = packetOf(t) + TFTP_HEADER_SIZE;
  if (!readBlock(t, payload, result)) return sendErrorFrame(t);
  uint8_t* reply = nullptr;
  IoResult got = readFrame(&t->reader, &reply);
  uint16_t block = 0;
  uint64_t position = 0;
  size_t sent = 0;        // payload bytes of the DATA in flight
  bool atRequest = true;  // the WRQ is what is being acknowledged
  for (;;) {
    ReceivedPacket answer{};
    if (!readAnswer(t, FAILED, got, reply, &answer, result)) return;
    // A flagged ACK is no ACK.
    if (answer.opcode != TFTP_ACK) return failTransfer(result, FAILED, FailureKind::Protocol, NO_ACK_RECEIVED);
    if (answer.field != block) return failTransfer(result, FAILED, FailureKind::Protocol, INVALID_BLOCK_RECEIVED);
    if (!atRequest) position += sent;
    ++block;  // wraps from 65535 to 0
    if (!atRequest && sent != t->blockSize) {
      (void)drainConnection(&t->reader);
      return;
    }
    if (!atRequest && !reportProgress(t->control, position)) {
      return failExchange(t, FAILED, FailureKind::Cancelled, TRANSACTION_FAILED, result);
    }
    atRequest = false;
    sent = t->send.ahead;  // read into the frame already
    uint8_t* packet = packetOf(t);
    writeU16(packet, static_cast<uint16_t>(t->encrypted ? (TFTP_DATA | ENCRYPTED_FLAG) : TFTP_DATA));
    writeU16(packet + 2, block);
    const IoStatus written = writeBuiltFrame(t->link, t->frame, TFTP_HEADER_SIZE + sent);
    if (written != IoStatus::Done) return failExchange(t, FAILED, streamKind(written), TRANSACTION_FAILED, result);
    // A full block is followed by another (an empty one at least).
    if (sent == t->blockSize && !readBlock(t, payload, result)) {
      return sendErrorFrame(t);
    }
    got = readFrame(&t->reader, &reply);
  }
}

uint16_t requestOpcode(TftpOpcode opcode, bool encrypted) {
  return encrypted ? static_cast<uint16_t>(opcode | ENCRYPTED_FLAG) : static_cast<uint16_t>(opcode);
}

// Checks the name, takes the buffers, connects and builds the request in the frame buffer. False
// after recording the failure; the transfer is then closed already.
bool openTransfer(StftpTransfer* t, const TransferRequest& request, TftpOpcode opcode, TransferResult* result) {
  const TransferOutcome failure = opcode == TFTP_RRQ ? TransferOutcome::ReadFailure : TransferOutcome::WriteFailure;
  t->blockSize = blockSizeOf(request.transport);
  t->encrypted = isEncrypted(request.transport);
  t->link = StftpLink{PLATFORM_INVALID_SOCKET, stopOf(t->control)};
  if (!controlLetsStart(t->control, failure, result)) return false;
  if (std::strlen(request.fileName) > stftpMaxFileName(t->blockSize)) {
    failTransfer(result, failure, FailureKind::NameTooLong, FILE_NAME_TOO_LONG_MESSAGE);
    return false;
  }
  const size_t capacity = TFTP_HEADER_SIZE + t->blockSize;
  t->frame = static_cast<uint8_t*>(std::malloc(FRAME_PREFIX_SIZE + capacity));
  const bool haveReader = frameReaderOpen(&t->reader, &t->link, capacity);
  if (t->frame == nullptr || !haveReader) {
    failOutOfMemory(result);
    return false;
  }
  t->link.socket = stftpConnect(request.transport.family, request.host, result, t->link.stop);
  if (t->link.socket == PLATFORM_INVALID_SOCKET) return false;
  t->requestLength = buildTftpRequest(requestOpcode(opcode, t->encrypted), request.fileName, packetOf(t));
  if (t->encrypted) startCipher(&t->cipher);
  return true;
}

// The one cleanup of every transfer, on every path.
void closeTransfer(StftpTransfer* t, TransferResult* result) {
  // A failed send hands the caller's bytes back as they came.
  if (transferFailed(*result)) restoreKept(t);
  if (transferFailed(*result)) fileBufferFree(&result->file);
  aesWipeContext(&t->cipher);
  std::free(t->frame);
  frameReaderClose(&t->reader);
  if (t->link.socket != PLATFORM_INVALID_SOCKET) platformCloseSocket(t->link.socket);
}

}  // namespace

void stftpReadInto(const TransferRequest& request, const FileSink& sink, TransferResult* result,
                   TransferControl* control) {
  StftpTransfer t{};
  t.control = control;
  if (openTransfer(&t, request, TFTP_RRQ, result)) receiveBlocks(&t, sink, result);
  closeTransfer(&t, result);
}

void stftpWriteFrom(const TransferRequest& request, const FileSource& source, TransferResult* result,
                    TransferControl* control) {
  StftpTransfer t{};
  t.control = control;
  t.send = SendCursor{source, 0, 0, 0};
  if (openTransfer(&t, request, TFTP_WRQ, result)) sendBlocks(&t, result);
  closeTransfer(&t, result);
}

void stftpReadFile(const TransferRequest& request, TransferResult* result, TransferControl* control) {
  stftpReadInto(request, memorySink(&result->file), result, control);
}

void stftpWriteFile(const TransferRequest& request, uint8_t* data, size_t dataLength, TransferResult* result,
                    TransferControl* control) {
  stftpWriteFrom(request, memorySource(data, dataLength), result, control);
}
