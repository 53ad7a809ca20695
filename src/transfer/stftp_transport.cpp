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

// Waits for readiness, then makes one call; what the call returns, or how the wait ended.
IoResult waitAndRecv(PlatformSocket socket, uint8_t* buffer, size_t count, const WaitTime* timeout,
                     const StopSignal* stop) {
  const IoStatus ready = platformWaitReadable(socket, timeout, stop);
  if (ready != IoStatus::Done) return ioFailed(ready);
  return platformRecv(socket, buffer, count);
}

IoResult waitAndSend(PlatformSocket socket, const uint8_t* bytes, size_t count, const WaitTime* timeout,
                     const StopSignal* stop) {
  const IoStatus ready = platformWaitWritable(socket, timeout, stop);
  if (ready != IoStatus::Done) return ioFailed(ready);
  return platformSend(socket, bytes, count);
}

WaitTime waitTimeOf(uint64_t milliseconds) {
  return WaitTime{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
}

// One frame's clock: the frame, in or out, is complete within its time (FRAME_TIMEOUT) of the
// start of its wait, however the peer cuts it (a peer that trickles a byte now and then is never
// silent for a whole wait, so a bound per call alone would not end it).
struct FrameClock {
  uint64_t end;
  bool firstCall;          // no call of the frame made yet: the socket's own bound is the frame's
  bool nonBlocking;        // the link's socket is non-blocking (it has a stop)
  bool mayMove;            // non-blocking: the last call moved bytes, so the next may too
  const StopSignal* stop;  // what the frame's waits end with (null: none)
};

FrameClock startFrame(const StftpLink& link, uint64_t milliseconds = FRAME_TIMEOUT_SECONDS * 1000) {
  return FrameClock{platformMonotonicMilliseconds() + milliseconds, true, link.stop != nullptr, true, link.stop};
}

// What is left of the frame's time; false when nothing is.
bool frameTimeLeft(const FrameClock& clock, WaitTime* left) {
  const uint64_t now = platformMonotonicMilliseconds();
  if (now >= clock.end) return false;
  *left = waitTimeOf(clock.end - now);
  return true;
}

// How the next call of a frame is made: at once, one system call instead of two, or after a
// readiness wait. At once on a blocking socket only for the frame's first call, where the socket
// carries a bound of its own (stftpConnect sets FRAME_TIMEOUT); on a non-blocking one for every
// call but a frame's first receive (in lock-step its bytes are still on their way) and a call
// after one that could move nothing, once the stop (which no wait looks at then) says go on.
enum class NextCall { AtOnce, AfterWait, Stopped };
NextCall nextCall(FrameClock* clock, bool receiving) {
  const bool first = clock->firstCall;
  clock->firstCall = false;
  if (!clock->nonBlocking) return first && platformStreamTimeouts() ? NextCall::AtOnce : NextCall::AfterWait;
  if ((first && receiving) || !clock->mayMove) return NextCall::AfterWait;
  return stopSaysStop(clock->stop, platformMonotonicMilliseconds()) ? NextCall::Stopped : NextCall::AtOnce;
}

// After a call on a non-blocking socket: whether it moved anything decides how the next is made.
void noteWhetherMoved(FrameClock* clock, const IoResult& result) { clock->mayMove = result.status != IoStatus::TimedOut; }

// The frames' calls. Any call of a frame but one made at once gets only what is left of the
// frame's time: a receive after a readiness wait bounded so (it then returns at once), a send
// under the socket's bound shortened so (a blocking send waits for room for all its bytes), put
// back after the frame. A call on a non-blocking socket that could move nothing (the readiness
// was stale) waits again.
IoResult frameRecv(PlatformSocket socket, uint8_t* buffer, size_t count, FrameClock* clock) {
  for (;;) {
    IoResult got{};
    WaitTime left{};
    const NextCall next = nextCall(clock, true);
    if (next == NextCall::Stopped) return ioFailed(IoStatus::Stopped);
    if (next == NextCall::AtOnce) {
      got = platformRecv(socket, buffer, count);
    } else if (!frameTimeLeft(*clock, &left)) {
      return ioFailed(IoStatus::TimedOut);
    } else {
      got = waitAndRecv(socket, buffer, count, &left, clock->stop);
    }
    if (!clock->nonBlocking) return got;
    noteWhetherMoved(clock, got);
    if (got.status != IoStatus::TimedOut) return got;
  }
}

// Sends all `count` bytes (more than 0) of a frame on its clock.
IoStatus frameSendAll(PlatformSocket socket, const uint8_t* bytes, size_t count, FrameClock* clock) {
  bool shortened = false;
  IoStatus status = IoStatus::Done;
  for (size_t done = 0; done < count;) {
    WaitTime left{};
    IoResult sent{};
    const NextCall next = nextCall(clock, false);
    if (next == NextCall::Stopped) {
      status = IoStatus::Stopped;
      break;
    }
    if (next == NextCall::AtOnce) {
      sent = platformSend(socket, bytes + done, count - done);
    } else if (!frameTimeLeft(*clock, &left)) {
      status = IoStatus::TimedOut;
      break;
    } else if (!clock->nonBlocking && platformStreamTimeouts()) {
      // One blocking send for what is left of the frame's time.
      if (platformSetStreamTimeouts(socket, left) != IoStatus::Done) {
        status = IoStatus::Failed;
        break;
      }
      shortened = true;
      sent = platformSend(socket, bytes + done, count - done);
    } else {
      sent = waitAndSend(socket, bytes + done, count - done, &left, clock->stop);
    }
    if (clock->nonBlocking) noteWhetherMoved(clock, sent);
    if (sent.status == IoStatus::TimedOut && clock->nonBlocking) continue;
    if (sent.status != IoStatus::Done) {
      status = sent.status;
      break;
    }
    // A stream send of nothing would make no progress.
    if (sent.bytes == 0) {
      status = IoStatus::Failed;
      break;
    }
    done += sent.bytes;
  }
  if (shortened && platformSetStreamTimeouts(socket, FRAME_TIMEOUT) != IoStatus::Done) status = IoStatus::Failed;
  return status;
}

// What a failed connect's reason makes of the transfer.
FailureKind connectFailureKind(ConnectReason reason) {
  switch (reason) {
    case ConnectReason::Refused: return FailureKind::ConnectRefused;
    case ConnectReason::NoAnswer: return FailureKind::ConnectNoAnswer;
    case ConnectReason::NetworkUnreachable:
    case ConnectReason::NoRoute: return FailureKind::Unreachable;
    default: return FailureKind::Socket;
  }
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

PlatformSocket stftpConnect(AddressFamily family, const char* host, TransferResult* result, const StopSignal* stop) {
  const bool ipv6 = family == AddressFamily::Ipv6;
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
    failTransfer(result, TransferOutcome::ReadFailure, FailureKind::BadAddress, CONNECT_FAILED_INET_PTON);
    return PLATFORM_INVALID_SOCKET;
  }
  PlatformSocket socket = platformTcpSocket(to.family);
  if (socket == PLATFORM_INVALID_SOCKET) {
    failTransfer(result, TransferOutcome::ReadFailure, FailureKind::Socket, SOCKET_CREATION_FAILED);
    return PLATFORM_INVALID_SOCKET;
  }
  uint64_t waitedFrom = platformMonotonicMilliseconds();
  const IoStatus connected = platformConnect(socket, to, stop, &result->connect);
  if (connected != IoStatus::Done) {
    platformCloseSocket(socket);
    // A deadline that passed first is nothing answering too; the wait it ended is counted from
    // where the deadline's count began, as the caller counts it (the moments spent before the
    // connect, making the socket, are part of waiting for the answer).
    if (connected == IoStatus::Stopped && !stop->cancelled.load()) {
      result->connect = ConnectFailure{ConnectReason::NoAnswer, 0};
      if (stop->deadline != 0 && stop->deadlineFrom < waitedFrom) waitedFrom = stop->deadlineFrom;
    }
    // Nothing answered: for how long, which the system does not say.
    if (result->connect.reason == ConnectReason::NoAnswer) {
      result->connectWaitedMilliseconds = platformMonotonicMilliseconds() - waitedFrom;
    }
    if (connected == IoStatus::Stopped) {
      failStopped(result, TransferOutcome::ReadFailure, stop);
    } else {
      failTransfer(result, TransferOutcome::ReadFailure, connectFailureKind(result->connect.reason), CONNECT_FAILED);
    }
    return PLATFORM_INVALID_SOCKET;
  }
  // Lock-step frames: each send has to leave at once. Without the option the connection still
  // works, only slower.
  (void)platformSetNoDelay(socket);
  // After the connect, whose own time-out stays the system's. A socket that cannot carry the
  // frames' bound where the frame calls count on it would wait without one. (Under a stop the
  // socket is non-blocking: every call follows a wait.)
  if (stop == nullptr && platformStreamTimeouts() && platformSetStreamTimeouts(socket, FRAME_TIMEOUT) != IoStatus::Done) {
    platformCloseSocket(socket);
    failTransfer(result, TransferOutcome::ReadFailure, FailureKind::Socket, SOCKET_CREATION_FAILED);
    return PLATFORM_INVALID_SOCKET;
  }
  return socket;
}

bool frameReaderOpen(FrameReader* reader, const StftpLink* link, size_t capacity) {
  *reader = FrameReader{link, static_cast<uint8_t*>(std::malloc(FRAME_PREFIX_SIZE + capacity)), capacity, 0, 0};
  return reader->buffer != nullptr;
}

void frameReaderClose(FrameReader* reader) {
  std::free(reader->buffer);
  reader->buffer = nullptr;
}

namespace {

// Receives until at least `count` unread bytes are buffered (count <= prefix + capacity); each
// receive takes as much as the buffer has room for. Done, or how the stream failed.
IoStatus fillTo(FrameReader* reader, size_t count, FrameClock* clock) {
  const size_t size = FRAME_PREFIX_SIZE + reader->capacity;
  if (reader->end - reader->start >= count) return IoStatus::Done;
  if (size - reader->start < count) {
    // Room for the whole frame: what is unread moves to the front (a few bytes at most in
    // lock-step, where nothing follows a frame but the next one).
    std::memmove(reader->buffer, reader->buffer + reader->start, reader->end - reader->start);
    reader->end -= reader->start;
    reader->start = 0;
  }
  while (reader->end - reader->start < count) {
    const IoResult got = frameRecv(reader->link->socket, reader->buffer + reader->end, size - reader->end, clock);
    if (got.status != IoStatus::Done) return got.status;
    reader->end += got.bytes;
  }
  return IoStatus::Done;
}

// Sends a whole frame that is already laid out in `frame`.
IoStatus sendFrame(PlatformSocket socket, const uint8_t* frame, size_t length, FrameClock* clock) {
  return frameSendAll(socket, frame, FRAME_PREFIX_SIZE + length, clock);
}

IoStatus writeFrameOnClock(PlatformSocket socket, const uint8_t* packet, size_t length, FrameClock* clock) {
  if (length > STFTP_MAX_FRAME_PACKET) return IoStatus::TooLong;
  // A small packet (request, ACK, ERROR, short DATA) leaves with its prefix in one send: a
  // segment and a wake-up of the controller fewer per frame.
  if (length <= SMALL_FRAME_PACKET) {
    uint8_t frame[FRAME_PREFIX_SIZE + SMALL_FRAME_PACKET];
    writeU16(frame, static_cast<uint16_t>(length));
    if (length > 0) std::memcpy(frame + FRAME_PREFIX_SIZE, packet, length);
    return sendFrame(socket, frame, length, clock);
  }
  uint8_t prefix[FRAME_PREFIX_SIZE];
  writeU16(prefix, static_cast<uint16_t>(length));
  const IoStatus status = frameSendAll(socket, prefix, sizeof prefix, clock);
  if (status != IoStatus::Done) return status;
  return frameSendAll(socket, packet, length, clock);
}

}  // namespace

IoResult readFrame(FrameReader* reader, uint8_t** packet) {
  FrameClock clock = startFrame(*reader->link);
  IoStatus status = fillTo(reader, FRAME_PREFIX_SIZE, &clock);
  if (status != IoStatus::Done) return ioFailed(status);
  const size_t length = readU16(reader->buffer + reader->start);
  if (length > reader->capacity) return ioFailed(IoStatus::TooLong);
  status = fillTo(reader, FRAME_PREFIX_SIZE + length, &clock);
  if (status != IoStatus::Done) return ioFailed(status);
  *packet = reader->buffer + reader->start + FRAME_PREFIX_SIZE;
  reader->start += FRAME_PREFIX_SIZE + length;
  return ioDone(length);
}

IoResult readAnyBytes(FrameReader* reader, uint8_t** bytes, const WaitTime* timeout) {
  if (reader->start == reader->end) {
    reader->start = reader->end = 0;
    const IoResult got = waitAndRecv(reader->link->socket, reader->buffer, FRAME_PREFIX_SIZE + reader->capacity, timeout,
                                     reader->link->stop);
    if (got.status != IoStatus::Done) return got;
    reader->end = got.bytes;
  }
  *bytes = reader->buffer + reader->start;
  const size_t n = reader->end - reader->start;
  reader->start = reader->end;
  return ioDone(n);
}

IoStatus writeFrame(const StftpLink& link, const uint8_t* packet, size_t length) {
  FrameClock clock = startFrame(link);
  return writeFrameOnClock(link.socket, packet, length, &clock);
}

IoStatus writeFrameWithin(const StftpLink& link, const uint8_t* packet, size_t length, uint64_t milliseconds) {
  FrameClock clock = startFrame(link, milliseconds);
  clock.firstCall = false;  // the socket's own bound is longer than this
  clock.stop = nullptr;     // which says stop already
  return writeFrameOnClock(link.socket, packet, length, &clock);
}

IoStatus writeBuiltFrame(const StftpLink& link, uint8_t* frame, size_t length) {
  if (length > STFTP_MAX_FRAME_PACKET) return IoStatus::TooLong;
  writeU16(frame, static_cast<uint16_t>(length));
  FrameClock clock = startFrame(link);
  return sendFrame(link.socket, frame, length, &clock);
}

IoResult exchangeFrames(FrameReader* reader, const uint8_t* packet, size_t length, uint8_t** reply) {
  if (packet != nullptr && length != 0) {
    const IoStatus written = writeFrame(*reader->link, packet, length);
    if (written != IoStatus::Done) return ioFailed(written);
  }
  return readFrame(reader, reply);
}
