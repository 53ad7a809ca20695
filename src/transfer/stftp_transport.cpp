#include "transfer/stftp_transport.h"

#include <cstdlib>
#include <cstring>

#include "platform/address_conversions.h"
#include "transfer/tftp_packet.h"

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Signed decimal as strtol reads it with base 10, saturated to 32 bits so both builds (where
// long differs) agree; the result goes into the unsigned scope field as the system would.
uint32_t readScopeNumber(const char* text, const char* end) {
  const char* p = text;
  while (p < end && isSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  int64_t value = 0;
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  return static_cast<uint32_t>(negative ? -value : value);
}

// Waits for readiness, then makes one call; what the call returns, or -1 when no readiness.
long waitAndRecv(PlatformSocket socket, uint8_t* buffer, size_t count, const WaitTime* timeout) {
  if (platformWaitReadable(socket, timeout) != WAIT_READY) return -1;
  return platformRecv(socket, buffer, count);
}

long waitAndSend(PlatformSocket socket, const uint8_t* bytes, size_t count, const WaitTime* timeout) {
  if (platformWaitWritable(socket, timeout) != WAIT_READY) return -1;
  return platformSend(socket, bytes, count);
}

}  // namespace

bool splitIpv6Scope(const char* host, char* address, size_t capacity, uint32_t* scopeId) {
  *scopeId = 0;
  const char* p = host;
  while (*p == '%') ++p;
  const char* addressEnd = std::strchr(p, '%');
  if (addressEnd == nullptr) addressEnd = p + std::strlen(p);
  const size_t length = static_cast<size_t>(addressEnd - p);
  if (length == 0 || length >= capacity) return false;
  std::memcpy(address, p, length);
  address[length] = '\0';
  const char* scope = addressEnd;
  while (*scope == '%') ++scope;
  const char* scopeEnd = std::strchr(scope, '%');
  if (scopeEnd == nullptr) scopeEnd = scope + std::strlen(scope);
  *scopeId = readScopeNumber(scope, scopeEnd);
  return true;
}

PlatformSocket stftpConnect(bool ipv6, const char* host, TransferResult* result) {
  NetAddress to{};
  to.family = ipv6 ? PLATFORM_AF_INET6 : PLATFORM_AF_INET;
  to.port = STFTP_PORT;
  bool converted = false;
  if (inetPtonFn != nullptr) {
    if (ipv6) {
      char address[IPV6_ADDRESS_TEXT_CAPACITY];
      converted =
          splitIpv6Scope(host, address, sizeof address, &to.scopeId) && inetPtonFn(to.family, address, to.address) == 1;
    } else {
      // "%" means nothing in IPv4: the whole text is converted, and such a text is refused.
      converted = inetPtonFn(to.family, host, to.address) == 1;
    }
  }
  if (!converted) {
    failTransfer(result, TransferOutcome::ReadFailure, CONNECT_FAILED_INET_PTON);
    return PLATFORM_INVALID_SOCKET;
  }
  PlatformSocket socket = platformTcpSocket(to.family);
  if (socket == PLATFORM_INVALID_SOCKET) {
    failTransfer(result, TransferOutcome::ReadFailure, SOCKET_CREATION_FAILED);
    return PLATFORM_INVALID_SOCKET;
  }
  if (platformConnect(socket, to) != 0) {
    platformCloseSocket(socket);
    failTransfer(result, TransferOutcome::ReadFailure, CONNECT_FAILED);
    return PLATFORM_INVALID_SOCKET;
  }
  // Lock-step frames: each send has to leave at once. Without the option the connection still
  // works, only slower.
  (void)platformSetNoDelay(socket);
  return socket;
}

long recvExact(PlatformSocket socket, uint8_t* buffer, size_t count, const WaitTime* timeout) {
  if (count == 0) return platformRecv(socket, buffer, 0);
  size_t done = 0;
  while (done < count) {
    const long got = waitAndRecv(socket, buffer + done, count - done, timeout);
    if (got <= 0) return -1;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(count);
}

long sendExact(PlatformSocket socket, const uint8_t* bytes, size_t count, const WaitTime* timeout) {
  if (count == 0) return platformSend(socket, bytes, 0);
  size_t done = 0;
  while (done < count) {
    const long sent = waitAndSend(socket, bytes + done, count - done, timeout);
    if (sent <= 0) return -1;
    done += static_cast<size_t>(sent);
  }
  return static_cast<long>(count);
}

bool frameReaderOpen(FrameReader* reader, PlatformSocket socket, size_t capacity) {
  *reader = FrameReader{socket, static_cast<uint8_t*>(std::malloc(2 + capacity)), capacity, 0, 0};
  return reader->buffer != nullptr;
}

void frameReaderClose(FrameReader* reader) {
  std::free(reader->buffer);
  reader->buffer = nullptr;
}

namespace {

// Receives until at least `count` unread bytes are buffered (count <= 2 + capacity); each
// receive takes as much as the buffer has room for. False on a time-out, an error or a close.
bool fillTo(FrameReader* reader, size_t count) {
  const size_t size = 2 + reader->capacity;
  if (reader->end - reader->start >= count) return true;
  if (size - reader->start < count) {
    // Room for the whole frame: what is unread moves to the front (a few bytes at most in
    // lock-step, where nothing follows a frame but the next one).
    std::memmove(reader->buffer, reader->buffer + reader->start, reader->end - reader->start);
    reader->end -= reader->start;
    reader->start = 0;
  }
  while (reader->end - reader->start < count) {
    const long got = waitAndRecv(reader->socket, reader->buffer + reader->end, size - reader->end, &FRAME_TIMEOUT);
    if (got <= 0) return false;
    reader->end += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

long readFrame(FrameReader* reader, uint8_t** packet) {
  if (!fillTo(reader, 2)) return -1;
  const size_t length = readU16(reader->buffer + reader->start);
  if (length > reader->capacity) return -1;
  if (!fillTo(reader, 2 + length)) return -1;
  *packet = reader->buffer + reader->start + 2;
  reader->start += 2 + length;
  return static_cast<long>(length);
}

long readAnyBytes(FrameReader* reader, uint8_t** bytes, const WaitTime* timeout) {
  if (reader->start == reader->end) {
    reader->start = reader->end = 0;
    const long got = waitAndRecv(reader->socket, reader->buffer, 2 + reader->capacity, timeout);
    if (got <= 0) return got;
    reader->end = static_cast<size_t>(got);
  }
  *bytes = reader->buffer + reader->start;
  const long n = static_cast<long>(reader->end - reader->start);
  reader->start = reader->end;
  return n;
}

long writeFrame(PlatformSocket socket, const uint8_t* packet, size_t length) {
  if (length > STFTP_MAX_FRAME_PACKET) return -1;
  // A small packet (request, ACK, ERROR, short DATA) leaves with its prefix in one send: a
  // segment and a wake-up of the controller fewer per frame.
  if (length <= SMALL_FRAME_PACKET) {
    uint8_t frame[2 + SMALL_FRAME_PACKET];
    writeU16(frame, static_cast<uint16_t>(length));
    if (length > 0) std::memcpy(frame + 2, packet, length);
    return sendExact(socket, frame, 2 + length, &FRAME_TIMEOUT) == static_cast<long>(2 + length)
               ? static_cast<long>(length)
               : -1;
  }
  uint8_t prefix[2];
  writeU16(prefix, static_cast<uint16_t>(length));
  if (sendExact(socket, prefix, sizeof prefix, &FRAME_TIMEOUT) != 2) return -1;
  return sendExact(socket, packet, length, &FRAME_TIMEOUT);
}

long writeBuiltFrame(PlatformSocket socket, uint8_t* frame, size_t length) {
  if (length > STFTP_MAX_FRAME_PACKET) return -1;
  writeU16(frame, static_cast<uint16_t>(length));
  return sendExact(socket, frame, 2 + length, &FRAME_TIMEOUT) == static_cast<long>(2 + length)
             ? static_cast<long>(length)
             : -1;
}

long exchangeFrames(FrameReader* reader, const uint8_t* packet, size_t length, uint8_t** reply) {
  if (packet != nullptr && length != 0 && writeFrame(reader->socket, packet, length) != static_cast<long>(length)) {
    return -1;
  }
  return readFrame(reader, reply);
}
