// STFTP transport: one TCP connection to the controller, carrying TFTP packets in frames of a
// 2-byte big-endian length followed by the packet. Every frame, received or sent, is complete
// within FRAME_TIMEOUT_SECONDS of the start of its wait, however the peer cuts or trickles it.
// Without a stop the socket is blocking: a frame's first call is bounded by the socket's own
// time-outs where the platform keeps a socket usable after one (set at connect), every other
// call by what is left of the frame's time; where the platform has no such time-outs each call
// waits for readiness first. Under a stop the socket is non-blocking: a frame's first receive,
// and any call after one that could move nothing, follows a readiness wait under that stop, the
// other calls go at once once the stop says go on; so a cancel or the deadline ends any frame
// at once. The drain's shorter waits are readiness waits everywhere.
// Only platform.h is used, so the transfers can run over a fake platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transfer/tftp_packet.h"
#include "transfer/transfer_request.h"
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

// Connects to port STFTP_PORT of the host text (IPv4 whole, IPv6 with its "%" scope), sets
// TCP_NODELAY and, where the platform has them, the socket's time-outs to FRAME_TIMEOUT. On
// failure records a read failure ("connect failed (inet_pton)", "Socket Creation failed" (also
// when those time-outs cannot be set), "connect failed"; also for a write) and returns
// PLATFORM_INVALID_SOCKET.
// Under a stop (null: none) the connect's wait ends with it (recorded as failStopped does), and
// the socket is left non-blocking, without time-outs of its own. A failed connect's reason goes
// to result->connect (for no answer also the time waited in result->connectWaitedMilliseconds).
PlatformSocket stftpConnect(AddressFamily family, const char* host, TransferResult* result,
                            const StopSignal* stop = nullptr);

// One connection as the frames see it: its socket, and the stop every wait of the frames ends
// with (null: none). The socket is non-blocking exactly when there is a stop (stftpConnect).
struct StftpLink {
  PlatformSocket socket;
  const StopSignal* stop;
};

// The length field in front of every packet.
inline constexpr size_t FRAME_PREFIX_SIZE = 2;

// The receiving end of one connection. Frames come in through one buffer, which takes the
// prefix and as much of the packet as has arrived in a single receive, so a frame costs one or
// two receives rather than one for the prefix and more for the packet. Bytes past the frame
// stay in the buffer for the next read (and the drain).
struct FrameReader {
  const StftpLink* link;  // the caller's, which outlives the reader
  uint8_t* buffer;
  size_t capacity;  // the longest packet accepted; the buffer holds it with its prefix
  size_t start;     // the unread bytes are buffer[start, end)
  size_t end;
};

// A reader on `link` for packets up to `capacity` bytes; false when its buffer cannot be had.
bool frameReaderOpen(FrameReader* reader, const StftpLink* link, size_t capacity);
void frameReaderClose(FrameReader* reader);

// One frame in: Done with the packet length (0 up to the reader's capacity) and `packet`
// pointing at it inside the reader's buffer (valid until the next read); TooLong for a frame
// longer than the capacity (its packet bytes left unread); or how the stream failed
// (TimedOut, Closed, Failed), the whole frame within FRAME_TIMEOUT.
IoResult readFrame(FrameReader* reader, uint8_t** packet);
// The next bytes of the stream whatever they are, the buffered ones first, each wait bounded
// by `timeout`: Done with how many and `bytes` pointing at them (valid until the next read), or
// Closed, TimedOut, Failed.
IoResult readAnyBytes(FrameReader* reader, uint8_t** bytes, const WaitTime* timeout);
// One frame out, the whole frame within FRAME_TIMEOUT: Done, or TooLong without sending anything
// for a packet longer than the length field can carry, or how sending failed (TimedOut when the
// frame's time ran out). Under a stop also Stopped.
IoStatus writeFrame(const StftpLink& link, const uint8_t* packet, size_t length);
// The same within `milliseconds` instead of FRAME_TIMEOUT, whatever the link's stop says: the
// ERROR frame after a transfer was stopped, which must not keep the caller long.
IoStatus writeFrameWithin(const StftpLink& link, const uint8_t* packet, size_t length, uint64_t milliseconds);
// Packets up to this size go out with their prefix in one send; longer ones in two.
inline constexpr size_t SMALL_FRAME_PACKET = TFTP_PACKET_SIZE;
// The same for a packet of `length` bytes built at frame + FRAME_PREFIX_SIZE: the prefix goes
// in front and the whole frame out in one send, without a copy.
IoStatus writeBuiltFrame(const StftpLink& link, uint8_t* frame, size_t length);
// Writes `packet` (skipped when null or empty), then reads the reply frame as readFrame does.
IoResult exchangeFrames(FrameReader* reader, const uint8_t* packet, size_t length, uint8_t** reply);
