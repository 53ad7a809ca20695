#include "transfer/tftp_packet.h"

#include <cstring>

uint8_t* appendString(uint8_t* destination, const char* text) {
  const size_t n = std::strlen(text) + 1;
  std::memcpy(destination, text, n);
  return destination + n;
}

size_t buildTftpRequest(uint16_t opcode, const char* fileName, uint8_t* packet) {
  writeU16(packet, opcode);
  uint8_t* end = appendString(packet + 2, fileName);
  end = appendString(end, "octet");
  return static_cast<size_t>(end - packet);
}

size_t buildTftpStopError(const char* text, uint8_t* packet) {
  writeU16(packet, TFTP_ERROR);
  writeU16(packet + 2, static_cast<uint16_t>(TFTP_ERROR_UNDEFINED));
  size_t n = std::strlen(text);
  if (n > TFTP_STOP_TEXT_LIMIT) n = TFTP_STOP_TEXT_LIMIT;
  std::memcpy(packet + TFTP_HEADER_SIZE, text, n);
  packet[TFTP_HEADER_SIZE + n] = 0;
  return TFTP_HEADER_SIZE + n + 1;
}

size_t buildTftpError(int errorCode, uint8_t* packet) {
  // Must precede the table lookup: -1 or 8 would index outside its eight texts.
  if (errorCode < 0 || errorCode > 7) errorCode = TFTP_ERROR_UNDEFINED;
  writeU16(packet, TFTP_ERROR);
  writeU16(packet + 2, static_cast<uint16_t>(errorCode));
  const uint8_t* end = appendString(packet + 4, tftpErrorMessages[errorCode]);
  return static_cast<size_t>(end - packet);
}

bool readTftpPacket(const uint8_t* packet, size_t length, ReceivedPacket* out) {
  // Keeps the unsigned subtraction below from wrapping, as 3 - 4 would; `out` is then left
  // untouched.
  if (length < TFTP_HEADER_SIZE) return false;
  out->opcode = readU16(packet);
  out->field = readU16(packet + 2);
  out->payload = packet + TFTP_HEADER_SIZE;
  out->payloadLength = length - TFTP_HEADER_SIZE;
  return true;
}

size_t tftpErrorTextLength(const ReceivedPacket& packet) {
  const void* zero = std::memchr(packet.payload, 0, packet.payloadLength);
  // The 0 byte is not counted: 'N', 'o', 0 gives 2.
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - packet.payload) : packet.payloadLength;
}
