// What the whole-transfer targets hold every call to, whatever the controller (the fuzzer's
// bytes through fake_platform.h) did: nothing left open or held, no wait without bound or
// longer than the transport's, only the documented exceptions with valid texts, and only
// packets on the wire that the library may send.
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzzed_controller.h"
#include "fakejni/fake_jni.h"
#include "fuzz_check.h"
#include "transfer/tftp_packet.h"

namespace transfer_checks {

inline const std::set<std::string> READ_CLASSES = {"de/norbix/kqcommon/tools/KQControllerConfigReadException",
                                                   "java/lang/OutOfMemoryError"};
// A send also raises the read class: connecting reports its failures with it.
inline const std::set<std::string> WRITE_CLASSES = {"de/norbix/kqcommon/tools/KQControllerConfigWriteException",
                                                    "de/norbix/kqcommon/tools/KQControllerConfigReadException",
                                                    "java/lang/OutOfMemoryError"};

// File names around the limits of the request packet, and one with bytes a name may carry.
inline std::string fileName(uint8_t choice) {
  switch (choice % 6) {
    case 0:
      return "cfg";
    case 1:
      return "";
    case 2:
      return std::string(507, 'n');  // the longest that fits 516 bytes
    case 3:
      return std::string(508, 'n');  // one too long for small blocks
    case 4:
      return std::string(16376, 'n');  // one too long for large blocks
    default:
      return "d\xc3\xa4tei/\xed\xa0\x80.cfg";
  }
}

// The library sends ERROR packets only with its own texts, whatever the controller sent.
inline void checkSentPacket(const uint8_t* packet, size_t length, size_t blockSize) {
  FUZZ_CHECK(length >= 4);
  FUZZ_CHECK(length <= TFTP_HEADER_SIZE + blockSize);
  const uint16_t opcode = static_cast<uint16_t>(readU16(packet) & ~ENCRYPTED_FLAG);
  FUZZ_CHECK(opcode >= TFTP_RRQ && opcode <= TFTP_ERROR);
  if (opcode == TFTP_ACK) FUZZ_CHECK(length == 4 && readU16(packet) == TFTP_ACK);
  if (opcode == TFTP_ERROR) {
    const uint16_t code = readU16(packet + 2);
    FUZZ_CHECK(readU16(packet) == TFTP_ERROR && code <= 7);
    const char* text = tftpErrorMessages[code];
    FUZZ_CHECK(length == 5 + std::strlen(text) && std::memcmp(packet + 4, text, length - 4) == 0);
  }
}

// The frames of a TCP stream. A failed send cuts its frame short; the next frame starts right
// after the cut (`breaks`, offsets in `stream`).
inline void checkStream(const std::vector<uint8_t>& stream, const std::vector<size_t>& breaks, size_t blockSize) {
  size_t start = 0;
  for (size_t b = 0; b <= breaks.size(); ++b) {
    const size_t end = b < breaks.size() ? breaks[b] : stream.size();
    size_t at = start;
    while (end - at >= 2) {
      const size_t length = readU16(stream.data() + at);
      at += 2;
      if (length > end - at) break;  // the frame the failed send cut short
      checkSentPacket(stream.data() + at, length, blockSize);
      at += length;
    }
    start = end;
  }
}

// After the call: resources, waits and the outcome as Java sees it.
inline void checkOutcome(FakeJni& jni, bool receive, jbyteArray result, size_t inputSize, long waitBoundMs) {
  const fake::Record& r = fake::record();
  FUZZ_CHECK(jni.outstanding() == 0);
  FUZZ_CHECK(jni.violations().empty());
  FUZZ_CHECK(r.socketsOpen == 0);
  FUZZ_CHECK(!r.unboundedWait);
  FUZZ_CHECK(r.longestWaitMilliseconds <= waitBoundMs);
  if (receive) FUZZ_CHECK((result == nullptr) == jni.pending());
  if (jni.pending()) {
    FUZZ_CHECK((receive ? READ_CLASSES : WRITE_CLASSES).count(jni.pendingClass()) == 1);
    const std::string& message = jni.pendingMessage();
    FUZZ_CHECK(isModifiedUtf8(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  }
  // Every byte of a received file came from the controller.
  if (result != nullptr) FUZZ_CHECK(jni.bytes(result).size() <= inputSize);
}

// The Java arguments of a transfer; contents for a send are a pattern, so that blocks differ.
// The fake's counters start after them.
struct JavaArguments {
  jstring host;
  jstring file;
  jbyteArray contents;
};
inline JavaArguments javaArguments(FakeJni& jni, const char* host, const std::string& name, size_t sendLength) {
  std::vector<uint8_t> contents(sendLength);
  for (size_t i = 0; i < sendLength; ++i) contents[i] = static_cast<uint8_t>(i * 7 + 1);
  JavaArguments a{jni.string(host), jni.string(name), jni.byteArray(contents)};
  jni.resetCounts();
  return a;
}

}  // namespace transfer_checks
