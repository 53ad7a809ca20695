// TFTP packets (RFC 1350) as both transports exchange them. Packets are plain byte buffers,
// read and written field by field in network order; nothing is cast over them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"

inline constexpr size_t TFTP_BLOCK_SIZE = 512;
inline constexpr size_t TFTP_HEADER_SIZE = 4;
inline constexpr size_t TFTP_PACKET_SIZE = TFTP_HEADER_SIZE + TFTP_BLOCK_SIZE;  // 516
// STFTP's large blocks: a full DATA packet of 16 KiB.
inline constexpr size_t STFTP_LARGE_PACKET_SIZE = 16 * 1024;
inline constexpr size_t STFTP_LARGE_BLOCK = STFTP_LARGE_PACKET_SIZE - TFTP_HEADER_SIZE;

enum TftpOpcode : uint16_t {
  TFTP_RRQ = 1,
  TFTP_WRQ = 2,
  TFTP_DATA = 3,
  TFTP_ACK = 4,
  TFTP_ERROR = 5,
};

// Over STFTP the top bit of the opcode marks an encrypted payload.
inline constexpr uint16_t ENCRYPTED_FLAG = 0x8000;

inline constexpr int TFTP_ERROR_UNDEFINED = 0;
inline constexpr int TFTP_ERROR_UNKNOWN_TRANSFER_ID = 5;

// Error texts by code 0 to 7.
inline constexpr const char* tftpErrorMessages[8] = {
    "Undefined error code",   "File not found",      "Access violation",    "Disk full or allocation exceeded",
    "Illegal TFTP operation", "Unknown transfer ID", "File already exists", "No such user",
};

inline constexpr size_t textLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}
inline constexpr size_t longestErrorText() {
  size_t longest = 0;
  for (const char* text : tftpErrorMessages) longest = textLength(text) > longest ? textLength(text) : longest;
  return longest;
}
// Room for any ERROR packet the library builds: header, the longest text (code 3's), its 0 byte.
inline constexpr size_t TFTP_ERROR_PACKET_SIZE = TFTP_HEADER_SIZE + longestErrorText() + 1;
static_assert(TFTP_ERROR_PACKET_SIZE == 37);

// Copies the NUL-terminated text with its 0 byte; returns the position behind it.
uint8_t* appendString(uint8_t* destination, const char* text);

// Length of a request for a file name of `nameLength` bytes: name, 0, "octet", 0 behind the opcode.
inline constexpr size_t tftpRequestLength(size_t nameLength) { return nameLength + 9; }

// Writes RRQ or WRQ (the opcode field as given, so STFTP may add ENCRYPTED_FLAG) in "octet"
// mode; the packet must hold tftpRequestLength(strlen(fileName)) bytes. Returns the length.
size_t buildTftpRequest(uint16_t opcode, const char* fileName, uint8_t* packet);

// Writes an ERROR packet; a code outside 0 to 7 becomes 0 "Undefined error code".
// The packet must hold TFTP_ERROR_PACKET_SIZE bytes. Returns the length.
size_t buildTftpError(int errorCode, uint8_t* packet);

// The longest text of an ERROR 0 that says why the library stopped ("transfer stopped at its
// size limit of N bytes" with the largest N is 65 bytes); a longer one is cut.
inline constexpr size_t TFTP_STOP_TEXT_LIMIT = 95;
inline constexpr size_t TFTP_STOP_ERROR_PACKET_SIZE = TFTP_HEADER_SIZE + TFTP_STOP_TEXT_LIMIT + 1;
// Writes ERROR 0 with `text` in place of "Undefined error code" (RFC 1350's code 0 is "not
// defined, see error message"), cut to TFTP_STOP_TEXT_LIMIT bytes. The packet must hold
// TFTP_STOP_ERROR_PACKET_SIZE bytes. Returns the length.
size_t buildTftpStopError(const char* text, uint8_t* packet);

// A received packet of at least 4 bytes, read in place.
struct ReceivedPacket {
  uint16_t opcode;
  uint16_t field;  // block number of DATA and ACK, error code of ERROR
  const uint8_t* payload;
  size_t payloadLength;
};

// False for a packet of fewer than 4 bytes, which is never read.
bool readTftpPacket(const uint8_t* packet, size_t length, ReceivedPacket* out);

// The length of an ERROR packet's text: up to its first 0 byte, or the whole payload where no 0
// byte comes.
size_t tftpErrorTextLength(const ReceivedPacket& packet);
