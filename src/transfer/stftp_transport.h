// STFTP transport: one TCP connection to the controller, carrying TFTP packets in frames of a
// 2-byte big-endian length followed by the packet. Every single receive or send waits for
// readiness first, at most FRAME_TIMEOUT_SECONDS; the socket itself stays blocking.
// Only platform.h is used, so the transfers can run over a fake platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transfer/transfer_result.h"

inline constexpr uint16_t STFTP_PORT = 57007;  // 0xDEAF
inline constexpr long FRAME_TIMEOUT_SECONDS = 60;
inline constexpr WaitTime FRAME_TIMEOUT = {FRAME_TIMEOUT_SECONDS, 0};

// The length field of a frame limits a packet to this.
inline constexpr size_t STFTP_MAX_FRAME_PACKET = 0xFFFF;

// Room for the address part of an IPv6 text; a longer one is no address.
inline constexpr size_t IPV6_ADDRESS_TEXT_CAPACITY = 128;

// Splits an IPv6 host text at "%" the way a re-entrant tokenizer would: runs of "%" separate
// tokens and a leading run is skipped. The first token is the address part (copied into
// `address`, NUL-terminated), the second the scope text, read as a signed decimal number
// (leading white space and a sign allowed, reading stops at the first non-digit, no digits
// give 0; it saturates at the 32-bit signed range and is then taken as unsigned), and
// further tokens are ignored. False when there is no address part, or when it does not fit
// `capacity` bytes with its terminator.
bool splitIpv6Scope(const char* host, char* address, size_t capacity, uint32_t* scopeId);

// Connects to port STFTP_PORT of the host text (IPv4 whole, IPv6 with its "%" scope) and sets
// TCP_NODELAY. On failure records a read failure ("connect failed (inet_pton)", "Socket Creation
// failed", "connect failed"; also for a write) and returns PLATFORM_INVALID_SOCKET.
PlatformSocket stftpConnect(bool ipv6, const char* host, TransferResult* result);

// Move exactly `count` bytes, each wait bounded by `timeout` (null: no limit). The count, or
// -1 on a time-out, an error or the peer closing; what moved before a failure is not told.
// A count of 0 makes one call of length 0 without waiting. `count` must fit a long.
long recvExact(PlatformSocket socket, uint8_t* buffer, size_t count, const WaitTime* timeout);
long sendExact(PlatformSocket socket, const uint8_t* bytes, size_t count, const WaitTime* timeout);

// The receiving end of one connection. Frames come in through one buffer, which takes the
// prefix and as much of the packet as has arrived in a single receive, so a frame costs one or
// two receives rather than one for the prefix and more for the packet. Bytes past the frame
// stay in the buffer for the next read (and the drain).
struct FrameReader {
  PlatformSocket socket;
  uint8_t* buffer;
  size_t capacity;  // the longest packet accepted; the buffer holds it with its prefix
  size_t start;     // the unread bytes are buffer[start, end)
  size_t end;
};

// A reader on `socket` for packets up to `capacity` bytes; false when its buffer cannot be had.
bool frameReaderOpen(FrameReader* reader, PlatformSocket socket, size_t capacity);
void frameReaderClose(FrameReader* reader);

// One frame in: the packet length (0 up to the reader's capacity) with `packet` pointing at it
// inside the reader's buffer (valid until the next read), or -1. A frame longer than the
// capacity gives -1 with its packet bytes left unread.
long readFrame(FrameReader* reader, uint8_t** packet);
// The next bytes of the stream whatever they are, the buffered ones first, each wait bounded
// by `timeout`: how many, with `bytes` pointing at them (valid until the next read), or 0 when
// the peer closed, -1 on a time-out or an error.
long readAnyBytes(FrameReader* reader, uint8_t** bytes, const WaitTime* timeout);
// One frame out: the packet length, or -1. A packet longer than the length field can carry is
// refused without sending anything.
long writeFrame(PlatformSocket socket, const uint8_t* packet, size_t length);
// Packets up to this size go out with their prefix in one send; longer ones in two.
inline constexpr size_t SMALL_FRAME_PACKET = 516;
// The same for a packet of `length` bytes built at frame + 2: the prefix goes into frame[0, 2)
// and the whole frame out in one send, without a copy.
long writeBuiltFrame(PlatformSocket socket, uint8_t* frame, size_t length);
// Writes `packet` (skipped when null or empty), then reads the reply frame: its length or -1.
long exchangeFrames(FrameReader* reader, const uint8_t* packet, size_t length, uint8_t** reply);
