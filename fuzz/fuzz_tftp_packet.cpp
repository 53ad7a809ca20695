// Reading a received TFTP packet and taking the text of an ERROR packet the way the transfers
// do: the packet is a heap copy of exactly the received length, so any read past it is caught.
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "transfer/modified_utf8.h"
#include "transfer/tftp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> packet(data, data + size);
  ReceivedPacket received{};
  const bool read = readTftpPacket(packet.data(), size, &received);
  FUZZ_CHECK(read == (size >= TFTP_HEADER_SIZE));
  if (!read) return 0;
  FUZZ_CHECK(received.opcode == ((packet[0] << 8) | packet[1]));
  FUZZ_CHECK(received.field == ((packet[2] << 8) | packet[3]));
  FUZZ_CHECK(received.payload == packet.data() + TFTP_HEADER_SIZE);
  FUZZ_CHECK(received.payloadLength == size - TFTP_HEADER_SIZE);

  const size_t textLength = tftpErrorTextLength(received);
  FUZZ_CHECK(textLength <= received.payloadLength);
  FUZZ_CHECK(std::memchr(received.payload, 0, textLength) == nullptr);
  FUZZ_CHECK(textLength == received.payloadLength || received.payload[textLength] == 0);

  // The message the transfers raise from it: exactly textLength + 1 bytes of room.
  std::vector<char> message(textLength + 1);
  const size_t written = copyAsModifiedUtf8(received.payload, textLength, message.data());
  FUZZ_CHECK(written <= textLength);
  FUZZ_CHECK(message[written] == '\0');
  FUZZ_CHECK(isModifiedUtf8(reinterpret_cast<const uint8_t*>(message.data()), written));
  return 0;
}
