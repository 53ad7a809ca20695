#include "transfer/stftp_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "crypto/aes.h"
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

// An exchange that gave no packet: -1 is a failed or silent connection, 0 to 3 bytes are no
// TFTP packet. Recorded first, then the controller is told (as TFTP does).
void failExchange(TransferResult* result, TransferOutcome outcome, long exchanged, PlatformSocket socket,
                  uint8_t* packet) {
  failTransfer(result, outcome, exchanged < 0 ? TRANSACTION_FAILED : TRANSACTION_FAILED_EBADOP);
  sendStftpError(socket, packet, TFTP_ERROR_UNDEFINED);
}

size_t receivedLength(long exchanged) { return exchanged < 0 ? 0 : static_cast<size_t>(exchanged); }

// The checks every answer goes through first. False after recording: no packet at all (the
// controller is then told with an ERROR frame built in `scratch`), or the controller's ERROR.
bool readAnswer(TransferResult* result, TransferOutcome outcome, PlatformSocket socket, const uint8_t* reply,
                long exchanged, uint8_t* scratch, ReceivedPacket* answer) {
  if (reply == nullptr || !readTftpPacket(reply, receivedLength(exchanged), answer)) {
    failExchange(result, outcome, exchanged, socket, scratch);
    return false;
  }
  if (answer->opcode == TFTP_ERROR) {
    failWithErrorText(result, outcome, *answer);
    return false;
  }
  return true;
}

// Follows the frames of a byte stream that arrives in pieces, for the drain: it only has to
// recognise one DATA frame, so it keeps the frame's first four bytes and counts the rest.
struct FrameScan {
  uint8_t prefix[2];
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

void sendStftpError(PlatformSocket socket, uint8_t* packet, int code) {
  const size_t length = buildTftpError(code, packet);
  (void)writeFrame(socket, packet, length);
}

bool drainConnection(FrameReader* reader, uint64_t totalMilliseconds, size_t maxBytes, int moreDataBlock) {
  const uint64_t deadline = platformMonotonicMilliseconds() + totalMilliseconds;
  FrameScan scan{};
  size_t drained = 0;
  while (drained < maxBytes) {
    const uint64_t now = platformMonotonicMilliseconds();
    if (now >= deadline) return true;
    const uint64_t left = deadline - now;
    WaitTime wait = FRAME_TIMEOUT;
    if (left < static_cast<uint64_t>(FRAME_TIMEOUT_SECONDS) * 1000) {
      wait = WaitTime{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    }
    uint8_t* bytes = nullptr;
    const long got = readAnyBytes(reader, &bytes, &wait);
    if (got <= 0) return true;  // closed, failed or silent: done
    if (moreDataBlock != DRAIN_NO_BLOCK && scanForData(&scan, bytes, static_cast<size_t>(got), moreDataBlock)) {
      return false;
    }
    drained += static_cast<size_t>(got);
  }
  return true;
}

void stftpRecvFile(PlatformSocket socket, const uint8_t* request, size_t requestLength, size_t blockSize,
                   bool encrypted, TransferResult* result) {
  constexpr TransferOutcome FAILED = TransferOutcome::ReadFailure;
  FileBuffer file{};
  FrameReader reader{};
  if (!frameReaderOpen(&reader, socket, TFTP_HEADER_SIZE + blockSize)) {
    failOutOfMemory(result);
    return;
  }
  // Room for the ERROR frame after a failed exchange: the reader's buffer may hold nothing usable.
  uint8_t scratch[TFTP_HEADER_SIZE + 32];
  AesContext cipher{};
  if (encrypted) startCipher(&cipher);
  bool done = false;
  uint16_t expected = 1;
  uint8_t* reply = nullptr;
  long exchanged = exchangeFrames(&reader, request, requestLength, &reply);
  for (;;) {
    ReceivedPacket packet{};
    if (!readAnswer(result, FAILED, socket, reply, exchanged, scratch, &packet)) break;
    if ((packet.opcode & ~ENCRYPTED_FLAG) != TFTP_DATA) {
      failTransfer(result, FAILED, NO_DATA_RECEIVED);
      break;
    }
    const bool flagged = (packet.opcode & ENCRYPTED_FLAG) != 0;
    // Without a cipher a flagged payload cannot be read: handing it on would pass ciphertext
    // off as the file.
    if (flagged && !encrypted) {
      failTransfer(result, FAILED, UNEXPECTED_ENCRYPTED_DATA_MESSAGE);
      break;
    }
    if (packet.field != expected) {
      failTransfer(result, FAILED, INVALID_BLOCK_RECEIVED);
      break;
    }
    uint8_t* payload = reply + TFTP_HEADER_SIZE;
    const size_t n = packet.payloadLength;
    // The ciphertext goes into the file first, so running out of memory is found before the
    // block is acknowledged; it is decrypted there once its ACK is out, while the controller
    // works on the next block.
    const size_t at = file.length;
    if (!fileBufferAppend(&file, payload, n)) {
      failOutOfMemory(result);
      break;
    }
    uint8_t ack[TFTP_HEADER_SIZE];
    writeU16(ack, TFTP_ACK);
    writeU16(ack + 2, expected);
    const bool last = n != blockSize;
    // The last ACK may not get out (the controller may have closed already): the file is here.
    const long acked = writeFrame(socket, ack, sizeof ack);
    // An unflagged payload in an encrypted transfer is taken as it is and leaves the stream.
    if (flagged) aesOfbCrypt(file.data + at, file.data + at, static_cast<uint32_t>(n), &cipher);
    if (!last) {
      ++expected;  // wraps from 65535 to 0
      exchanged = acked == static_cast<long>(sizeof ack) ? readFrame(&reader, &reply) : -1;
      continue;
    }
    // Done, unless the controller goes on with the next block: then the block taken as the
    // last was a full block of a smaller size, and what came so far is not the whole file.
    if (!drainConnection(&reader, DRAIN_TOTAL_MILLISECONDS, DRAIN_MAX_BYTES, static_cast<uint16_t>(expected + 1))) {
      failTransfer(result, FAILED, INVALID_BLOCK_RECEIVED);
      break;
    }
    done = true;
    break;
  }
  secureWipe(&cipher, sizeof cipher);
  frameReaderClose(&reader);
  if (done) {
    result->file = file;
  } else {
    fileBufferFree(&file);
  }
}

void stftpSendFile(PlatformSocket socket, const uint8_t* request, size_t requestLength, uint8_t* data,
                   size_t dataLength, size_t blockSize, bool encrypted, TransferResult* result) {
  constexpr TransferOutcome FAILED = TransferOutcome::WriteFailure;
  const size_t capacity = TFTP_HEADER_SIZE + blockSize;
  // Each DATA packet is built behind room for its frame prefix, so that it leaves in one send.
  uint8_t* frame = static_cast<uint8_t*>(std::malloc(2 + capacity));
  uint8_t* packet = frame == nullptr ? nullptr : frame + 2;
  FrameReader reader{};
  const bool haveReader = frameReaderOpen(&reader, socket, capacity);
  if (frame == nullptr || !haveReader) {
    std::free(frame);
    frameReaderClose(&reader);
    failOutOfMemory(result);
    return;
  }
  AesContext cipher{};
  if (encrypted) startCipher(&cipher);
  uint16_t block = 0;
  size_t position = 0;
  size_t sent = 0;          // payload bytes of the DATA in flight
  size_t encryptedEnd = 0;  // data[0, encryptedEnd) holds ciphertext
  bool atRequest = true;    // the WRQ is what is being acknowledged
  // The payload of the next DATA is encrypted while the ACK of the current packet is awaited,
  // so the cipher works in the network's time. The stream is encrypted in order, in pieces.
  auto encryptUpTo = [&](size_t end) {
    if (!encrypted || end <= encryptedEnd) return;
    aesOfbCrypt(data + encryptedEnd, data + encryptedEnd, static_cast<uint32_t>(end - encryptedEnd), &cipher);
    encryptedEnd = end;
  };
  auto nextChunk = [&](size_t from) { return dataLength - from < blockSize ? dataLength - from : blockSize; };
  uint8_t* reply = nullptr;
  long exchanged = writeFrame(socket, request, requestLength);
  if (exchanged == static_cast<long>(requestLength)) {
    encryptUpTo(nextChunk(0));
    exchanged = readFrame(&reader, &reply);
  } else {
    exchanged = -1;
  }
  for (;;) {
    ReceivedPacket answer{};
    if (!readAnswer(result, FAILED, socket, reply, exchanged, packet, &answer)) break;
    if (answer.opcode != TFTP_ACK) {  // a flagged ACK is no ACK
      failTransfer(result, FAILED, NO_ACK_RECEIVED);
      break;
    }
    if (answer.field != block) {
      failTransfer(result, FAILED, INVALID_BLOCK_RECEIVED);
      break;
    }
    if (!atRequest) position += sent;
    ++block;  // wraps from 65535 to 0
    if (!atRequest && sent != blockSize) {
      (void)drainConnection(&reader);
      break;
    }
    atRequest = false;
    sent = nextChunk(position);
    encryptUpTo(position + sent);
    writeU16(packet, static_cast<uint16_t>(encrypted ? (TFTP_DATA | ENCRYPTED_FLAG) : TFTP_DATA));
    writeU16(packet + 2, block);
    if (sent > 0) std::memcpy(packet + TFTP_HEADER_SIZE, data + position, sent);
    const size_t length = TFTP_HEADER_SIZE + sent;
    exchanged = writeBuiltFrame(socket, frame, length);
    if (exchanged != static_cast<long>(length)) {
      exchanged = -1;
      continue;
    }
    // A full block is followed by another (an empty one at least).
    if (sent == blockSize) encryptUpTo(position + sent + nextChunk(position + sent));
    exchanged = readFrame(&reader, &reply);
  }
  if (transferFailed(*result) && encryptedEnd > 0) {
    // The same keystream from the start of the stream undoes the encryption (OFB is its own
    // inverse), so a failed send hands the caller's bytes back as they came.
    startCipher(&cipher);
    aesOfbCrypt(data, data, static_cast<uint32_t>(encryptedEnd), &cipher);
  }
  secureWipe(&cipher, sizeof cipher);
  std::free(frame);
  frameReaderClose(&reader);
}

namespace {

uint16_t requestOpcode(TftpOpcode opcode, bool encrypted) {
  return encrypted ? static_cast<uint16_t>(opcode | ENCRYPTED_FLAG) : static_cast<uint16_t>(opcode);
}

// Checks the name, connects and builds the request in a new packet buffer of 4 + blockSize
// bytes (the caller frees it). Null after recording the failure, with nothing held.
uint8_t* openTransfer(bool ipv6, size_t blockSize, bool encrypted, TftpOpcode opcode, const char* host,
                      const char* fileName, TransferOutcome failure, PlatformSocket* socket, size_t* requestLength,
                      TransferResult* result) {
  if (std::strlen(fileName) > stftpMaxFileName(blockSize)) {
    failTransfer(result, failure, FILE_NAME_TOO_LONG_MESSAGE);
    return nullptr;
  }
  uint8_t* request = static_cast<uint8_t*>(std::malloc(TFTP_HEADER_SIZE + blockSize));
  if (request == nullptr) {
    failOutOfMemory(result);
    return nullptr;
  }
  *socket = stftpConnect(ipv6, host, result);
  if (*socket == PLATFORM_INVALID_SOCKET) {
    std::free(request);
    return nullptr;
  }
  *requestLength = buildTftpRequest(requestOpcode(opcode, encrypted), fileName, request);
  return request;
}

}  // namespace

void stftpReadFile(bool ipv6, bool largeBlocks, bool encrypted, const char* host, const char* fileName,
                   TransferResult* result) {
  const size_t blockSize = stftpBlockSize(largeBlocks);
  PlatformSocket socket = PLATFORM_INVALID_SOCKET;
  size_t requestLength = 0;
  uint8_t* request = openTransfer(ipv6, blockSize, encrypted, TFTP_RRQ, host, fileName, TransferOutcome::ReadFailure,
                                  &socket, &requestLength, result);
  if (request == nullptr) return;
  stftpRecvFile(socket, request, requestLength, blockSize, encrypted, result);
  platformCloseSocket(socket);
  std::free(request);
}

void stftpWriteFile(bool ipv6, bool largeBlocks, bool encrypted, const char* host, const char* fileName, uint8_t* data,
                    size_t dataLength, TransferResult* result) {
  const size_t blockSize = stftpBlockSize(largeBlocks);
  PlatformSocket socket = PLATFORM_INVALID_SOCKET;
  size_t requestLength = 0;
  uint8_t* request = openTransfer(ipv6, blockSize, encrypted, TFTP_WRQ, host, fileName, TransferOutcome::WriteFailure,
                                  &socket, &requestLength, result);
  if (request == nullptr) return;
  stftpSendFile(socket, request, requestLength, data, dataLength, blockSize, encrypted, result);
  platformCloseSocket(socket);
  std::free(request);
}
