#include "transfer/stftp_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/library_key.h"
#include "crypto/wipe.h"
#include "jni/java_exceptions.h"
#include "jni/jni_guards.h"
#include "jni/native_methods.h"
#include "transfer/stftp_transport.h"
#include "transfer/tftp_packet.h"
#include "transfer/transfer_messages.h"

namespace {

// One OFB stream per transfer, from a zero feedback block, under the library key; the plain key
// lives only in this frame.
void startCipher(AesContext* cipher) {
  KeyBuffer key;
  loadLibraryKey(key.bytes);
  aesSetEncryptKey(key.bytes, cipher);
}

// An exchange that gave no packet: -1 is a failed or silent connection, 0 to 3 bytes are no
// TFTP packet. Raise first, then tell the controller.
void failTransaction(JNIEnv* env, const char* exceptionClass, long result, PlatformSocket socket,
                     uint8_t* packet) {
  throwJavaException(env, exceptionClass, result < 0 ? TRANSACTION_FAILED : TRANSACTION_FAILED_EBADOP);
  sendStftpError(socket, packet, TFTP_ERROR_UNDEFINED);
}

size_t receivedLength(long result) { return result < 0 ? 0 : static_cast<size_t>(result); }

// The checks every answer goes through first. False after raising: no packet at all (the
// controller is then told with an ERROR frame built in `scratch`), or the controller's ERROR.
bool readAnswer(JNIEnv* env, const char* exceptionClass, PlatformSocket socket, const uint8_t* reply, long result,
                uint8_t* scratch, ReceivedPacket* answer) {
  if (!readTftpPacket(reply, receivedLength(result), answer)) {
    failTransaction(env, exceptionClass, result, socket, scratch);
    return false;
  }
  if (answer->opcode == TFTP_ERROR) {
    raiseTftpErrorText(env, exceptionClass, *answer);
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
                          (readU16(scan->header) & ~ENCRYPTED_FLAG) == TFTP_DATA &&
                          readU16(scan->header + 2) == block;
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

bool drainConnection(PlatformSocket socket, uint64_t totalMilliseconds, size_t maxBytes, int moreDataBlock) {
  const uint64_t deadline = platformMonotonicMilliseconds() + totalMilliseconds;
  uint8_t scrap[512];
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
    if (platformWaitReadable(socket, &wait) != WAIT_READY) return true;
    const long got = platformRecv(socket, scrap, sizeof scrap);
    if (got <= 0) return true;  // closed (or failed): done
    if (moreDataBlock != DRAIN_NO_BLOCK && scanForData(&scan, scrap, static_cast<size_t>(got), moreDataBlock)) {
      return false;
    }
    drained += static_cast<size_t>(got);
  }
  return true;
}

bool stftpRecvFile(JNIEnv* env, PlatformSocket socket, const uint8_t* request, size_t requestLength,
                   size_t blockSize, bool encrypted, FileBuffer* file) {
  *file = FileBuffer{};
  const size_t capacity = TFTP_HEADER_SIZE + blockSize;
  uint8_t* reply = static_cast<uint8_t*>(std::malloc(capacity));
  if (reply == nullptr) {
    throwOutOfMemory(env);
    return false;
  }
  AesContext cipher{};
  if (encrypted) startCipher(&cipher);
  const char* failure = CONFIG_READ_EXCEPTION;
  bool done = false;
  uint16_t expected = 1;
  long result = exchangeFrames(socket, request, requestLength, reply, capacity);
  for (;;) {
    ReceivedPacket packet{};
    if (!readAnswer(env, failure, socket, reply, result, reply, &packet)) break;
    if ((packet.opcode & ~ENCRYPTED_FLAG) != TFTP_DATA) {
      throwJavaException(env, failure, NO_DATA_RECEIVED);
      break;
    }
    const bool flagged = (packet.opcode & ENCRYPTED_FLAG) != 0;
    // Without a cipher a flagged payload cannot be read: handing it on would pass ciphertext
    // off as the file.
    if (flagged && !encrypted) {
      throwJavaException(env, failure, UNEXPECTED_ENCRYPTED_DATA_MESSAGE);
      break;
    }
    if (packet.field != expected) {
      throwJavaException(env, failure, INVALID_BLOCK_RECEIVED);
      break;
    }
    uint8_t* payload = reply + TFTP_HEADER_SIZE;
    const size_t n = packet.payloadLength;
    // An unflagged payload in an encrypted transfer is taken as it is and leaves the stream.
    if (flagged) aesOfbCrypt(payload, payload, static_cast<uint32_t>(n), &cipher);
    if (!fileBufferAppend(file, payload, n)) {
      throwOutOfMemory(env);
      break;
    }
    uint8_t ack[TFTP_HEADER_SIZE];
    writeU16(ack, TFTP_ACK);
    writeU16(ack + 2, expected);
    if (n == blockSize) {
      ++expected;  // wraps from 65535 to 0
      result = exchangeFrames(socket, ack, sizeof ack, reply, capacity);
      continue;
    }
    // The last ACK may not get out (the controller may have closed already): the file is here,
    // unless the controller goes on with the next block. Then the block taken as the last was
    // a full block of a smaller size, and what came so far is not the whole file.
    (void)writeFrame(socket, ack, sizeof ack);
    if (!drainConnection(socket, DRAIN_TOTAL_MILLISECONDS, DRAIN_MAX_BYTES, static_cast<uint16_t>(expected + 1))) {
      throwJavaException(env, failure, INVALID_BLOCK_RECEIVED);
      break;
    }
    done = true;
    break;
  }
  secureWipe(&cipher, sizeof cipher);
  std::free(reply);
  if (!done) fileBufferFree(file);
  return done;
}

int stftpSendFile(JNIEnv* env, PlatformSocket socket, const uint8_t* request, size_t requestLength,
                  uint8_t* data, size_t dataLength, size_t blockSize, bool encrypted) {
  const size_t capacity = TFTP_HEADER_SIZE + blockSize;
  uint8_t* packet = static_cast<uint8_t*>(std::malloc(capacity));
  uint8_t* reply = static_cast<uint8_t*>(std::malloc(capacity));
  if (packet == nullptr || reply == nullptr) {
    std::free(packet);
    std::free(reply);
    throwOutOfMemory(env);
    return -1;
  }
  AesContext cipher{};
  if (encrypted) startCipher(&cipher);
  const char* failure = CONFIG_WRITE_EXCEPTION;
  int outcome = -1;
  uint16_t block = 0;
  size_t position = 0;
  size_t remaining = dataLength;
  size_t sent = 0;                // payload bytes of the DATA in flight
  size_t encryptedEnd = 0;        // data[0, encryptedEnd) holds ciphertext
  bool atRequest = true;          // the WRQ is what is being acknowledged
  long result = exchangeFrames(socket, request, requestLength, reply, capacity);
  for (;;) {
    ReceivedPacket answer{};
    if (!readAnswer(env, failure, socket, reply, result, packet, &answer)) break;
    if (answer.opcode != TFTP_ACK) {  // a flagged ACK is no ACK
      throwJavaException(env, failure, NO_ACK_RECEIVED);
      break;
    }
    if (answer.field != block) {
      throwJavaException(env, failure, INVALID_BLOCK_RECEIVED);
      break;
    }
    if (!atRequest) {
      position += sent;
      remaining -= sent;
    }
    ++block;  // wraps from 65535 to 0
    if (!atRequest && sent != blockSize) {
      (void)drainConnection(socket);
      outcome = 0;
      break;
    }
    atRequest = false;
    sent = remaining < blockSize ? remaining : blockSize;
    if (encrypted) {
      aesOfbCrypt(data + position, data + position, static_cast<uint32_t>(sent), &cipher);
      encryptedEnd = position + sent;
    }
    writeU16(packet, static_cast<uint16_t>(encrypted ? (TFTP_DATA | ENCRYPTED_FLAG) : TFTP_DATA));
    writeU16(packet + 2, block);
    if (sent > 0) std::memcpy(packet + TFTP_HEADER_SIZE, data + position, sent);
    result = exchangeFrames(socket, packet, TFTP_HEADER_SIZE + sent, reply, capacity);
  }
  if (outcome != 0 && encryptedEnd > 0) {
    // The same keystream from the start of the stream undoes the encryption (OFB is its own
    // inverse), so a failed send hands the caller's bytes back as they came.
    startCipher(&cipher);
    aesOfbCrypt(data, data, static_cast<uint32_t>(encryptedEnd), &cipher);
  }
  secureWipe(&cipher, sizeof cipher);
  std::free(packet);
  std::free(reply);
  return outcome;
}

namespace {

size_t blockSizeFor(jboolean largeBlocks) { return largeBlocks ? STFTP_LARGE_BLOCK : STFTP_SMALL_BLOCK; }

uint16_t requestOpcode(TftpOpcode opcode, jboolean encrypted) {
  return encrypted ? static_cast<uint16_t>(opcode | ENCRYPTED_FLAG) : static_cast<uint16_t>(opcode);
}

// The request buffer of a transfer, or null after "Out of memory".
uint8_t* newPacketBuffer(JNIEnv* env, size_t blockSize) {
  uint8_t* packet = static_cast<uint8_t*>(std::malloc(TFTP_HEADER_SIZE + blockSize));
  if (packet == nullptr) throwOutOfMemory(env);
  return packet;
}

}  // namespace

// static native byte[] stftpRecv(boolean ipv6, boolean largeBlocks, boolean encrypted,
//                                String host, String fileName)
jbyteArray JNICALL KQ_JNI(stftpRecv)(JNIEnv* env, jclass, jboolean ipv6, jboolean largeBlocks,
                                     jboolean encrypted, jstring host, jstring fileName) {
  const size_t blockSize = blockSizeFor(largeBlocks);
  if (host == nullptr || fileName == nullptr) return nullptr;
  JStringChars hostText(env, host);
  if (!hostText) return nullptr;
  JStringChars name(env, fileName);
  if (!name) return nullptr;
  if (std::strlen(name.get()) > stftpMaxFileName(blockSize)) {
    throwJavaException(env, CONFIG_READ_EXCEPTION, FILE_NAME_TOO_LONG_MESSAGE);
    return nullptr;
  }
  uint8_t* request = newPacketBuffer(env, blockSize);
  if (request == nullptr) return nullptr;
  const PlatformSocket socket = stftpConnect(env, ipv6 != 0, hostText.get());
  if (socket == PLATFORM_INVALID_SOCKET) {
    std::free(request);
    return nullptr;
  }
  const size_t requestLength = buildTftpRequest(requestOpcode(TFTP_RRQ, encrypted), name.get(), request);
  FileBuffer file{};
  const bool received = stftpRecvFile(env, socket, request, requestLength, blockSize, encrypted != 0, &file);
  platformCloseSocket(socket);
  std::free(request);
  if (!received) return nullptr;
  // A VM that cannot make the array has raised its own error already.
  jbyteArray result = newJavaByteArray(env, file.data, file.length, OnAllocationFailure::ReturnNull);
  fileBufferFree(&file);
  return result;
}

// static native void stftpSend(boolean ipv6, boolean largeBlocks, boolean encrypted,
//                              String host, String fileName, byte[] data)
void JNICALL KQ_JNI(stftpSend)(JNIEnv* env, jclass, jboolean ipv6, jboolean largeBlocks, jboolean encrypted,
                               jstring host, jstring fileName, jbyteArray data) {
  const size_t blockSize = blockSizeFor(largeBlocks);
  if (host == nullptr || fileName == nullptr || data == nullptr) return;
  JStringChars hostText(env, host);
  if (!hostText) return;
  JStringChars name(env, fileName);
  if (!name) return;
  // Released first (mode 0), so an encrypted send leaves the encrypted blocks in the array.
  JByteElements bytes(env, data);
  if (!bytes) return;
  if (std::strlen(name.get()) > stftpMaxFileName(blockSize)) {
    throwJavaException(env, CONFIG_WRITE_EXCEPTION, FILE_NAME_TOO_LONG_MESSAGE);
    return;
  }
  uint8_t* request = newPacketBuffer(env, blockSize);
  if (request == nullptr) return;
  const PlatformSocket socket = stftpConnect(env, ipv6 != 0, hostText.get());
  if (socket == PLATFORM_INVALID_SOCKET) {
    std::free(request);
    return;
  }
  const size_t requestLength = buildTftpRequest(requestOpcode(TFTP_WRQ, encrypted), name.get(), request);
  (void)stftpSendFile(env, socket, request, requestLength, bytes.data(), bytes.size(), blockSize, encrypted != 0);
  platformCloseSocket(socket);
  std::free(request);
}
