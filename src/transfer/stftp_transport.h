// STFTP transport: one TCP connection to the controller, carrying TFTP packets in frames of a
// 2-byte big-endian length followed by the packet. Every single receive or send waits for
// readiness first, at most FRAME_TIMEOUT_SECONDS; the socket itself stays blocking.
// Only platform.h is used, so the transfers can run over a fake platform layer.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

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
// TCP_NODELAY. On failure raises KQControllerConfigReadException ("connect failed (inet_pton)",
// "Socket Creation failed", "connect failed") and returns PLATFORM_INVALID_SOCKET.
PlatformSocket stftpConnect(JNIEnv* env, bool ipv6, const char* host);

// Move exactly `count` bytes, each wait bounded by `timeout` (null: no limit). The count, or
// -1 on a time-out, an error or the peer closing; what moved before a failure is not told.
// A count of 0 makes one call of length 0 without waiting. `count` must fit a long.
long recvExact(PlatformSocket socket, uint8_t* buffer, size_t count, const WaitTime* timeout);
long sendExact(PlatformSocket socket, const uint8_t* bytes, size_t count, const WaitTime* timeout);

// One frame in: the packet length (0 up to `capacity`), or -1. A frame longer than `capacity`
// gives -1 with its packet bytes left unread.
long readFrame(PlatformSocket socket, uint8_t* buffer, size_t capacity);
// One frame out: the packet length, or -1. A packet longer than the length field can carry is
// refused without sending anything.
long writeFrame(PlatformSocket socket, const uint8_t* packet, size_t length);
// Writes `packet` (skipped when null or empty), then reads the reply frame: its length or -1.
long exchangeFrames(PlatformSocket socket, const uint8_t* packet, size_t length, uint8_t* reply,
                    size_t capacity);
