/*
 * Pins the byte layout of the TFTP packets that the builders write and the fields that the reader
 * takes from received bytes, with no socket in between. A builder fills the caller's buffer and
 * returns the length used, so the tests compare only that prefix through bytes(), against an
 * expected side that withText() ends with its 0 byte. The reader tests go the other way, from
 * literal bytes to opcode, field and payload length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/tftp_packet.h"

namespace {

std::vector<uint8_t> bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

std::vector<uint8_t> withText(std::vector<uint8_t> head, const std::string& text) {
  head.insert(head.end(), text.begin(), text.end());
  head.push_back(0);
  return head;
}

TEST(BuildTftpRequest, Layouts) {
  uint8_t packet[TFTP_PACKET_SIZE];
  size_t n = buildTftpRequest(TFTP_WRQ, "cfg", packet);
  EXPECT_EQ(bytes(packet, n),
            (std::vector<uint8_t>{0x00, 0x02, 0x63, 0x66, 0x67, 0x00, 0x6F, 0x63, 0x74, 0x65, 0x74, 0x00}));
  n = buildTftpRequest(TFTP_RRQ, "", packet);
  EXPECT_EQ(bytes(packet, n), withText({0x00, 0x01, 0x00}, "octet"));
  EXPECT_EQ(n, tftpRequestLength(0));
  // The flag becomes the top bit of the opcode word, 0x80 0x01, and changes nothing after it.
  n = buildTftpRequest(TFTP_RRQ | ENCRYPTED_FLAG, "a", packet);
  EXPECT_EQ(bytes(packet, n), withText({0x80, 0x01, 'a', 0x00}, "octet"));
}

TEST(BuildTftpError, CodesAndTexts) {
  // Codes outside 1 to 7 go out as 0 with its text. 65541 is 65536 + 5, so a code cut to 16 bits
  // before the range check would pass as 5.
  struct {
    int code;
    int written;
    const char* text;
  } cases[] = {{0, 0, "Undefined error code"},    {1, 1, "File not found"},
               {2, 2, "Access violation"},        {3, 3, "Disk full or allocation exceeded"},
               {4, 4, "Illegal TFTP operation"},  {5, 5, "Unknown transfer ID"},
               {6, 6, "File already exists"},     {7, 7, "No such user"},
               {8, 0, "Undefined error code"},    {-1, 0, "Undefined error code"},
               {65541, 0, "Undefined error code"}};
  for (const auto& c : cases) {
    uint8_t packet[TFTP_PACKET_SIZE];
    size_t n = buildTftpError(c.code, packet);
    EXPECT_EQ(bytes(packet, n), withText({0x00, 0x05, 0x00, static_cast<uint8_t>(c.written)}, c.text)) << c.code;
  }
  // Length is 4 header bytes, the text and its 0: "File not found" has 14 characters, so 4 + 14 +
  // 1 = 19.
  uint8_t packet[32];
  EXPECT_EQ(buildTftpError(1, packet), 19u);
  EXPECT_EQ(buildTftpError(8, packet), 25u);
  EXPECT_EQ(buildTftpError(5, packet), 24u);
}

TEST(ReadTftpPacket, FieldsAndErrorTexts) {
  ReceivedPacket p{};
  const uint8_t shortOnes[3] = {0, 3, 0};
  for (size_t n = 0; n < 4; ++n) EXPECT_FALSE(readTftpPacket(shortOnes, n, &p)) << n;

  const uint8_t emptyData[4] = {0x00, 0x03, 0xFF, 0xFE};
  ASSERT_TRUE(readTftpPacket(emptyData, 4, &p));
  EXPECT_EQ(p.opcode, TFTP_DATA);
  EXPECT_EQ(p.field, 0xFFFE);
  EXPECT_EQ(p.payloadLength, 0u);

  const uint8_t error[] = {0x00, 0x05, 0x00, 0x01, 'n', 'o', 0x00, 'x'};
  ASSERT_TRUE(readTftpPacket(error, sizeof error, &p));
  EXPECT_EQ(tftpErrorTextLength(p), 2u) << "text ends at the first 0 byte";

  const uint8_t unterminated[] = {0x00, 0x05, 0x00, 0x00, 'a', 'b', 'c'};
  ASSERT_TRUE(readTftpPacket(unterminated, sizeof unterminated, &p));
  EXPECT_EQ(tftpErrorTextLength(p), 3u) << "without a 0 byte the whole payload is the text";

  // The reader leaves the flag bit in the opcode, so a flagged DATA does not compare equal to
  // TFTP_DATA.
  const uint8_t flagged[] = {0x80, 0x03, 0x00, 0x01, 0xAA};
  ASSERT_TRUE(readTftpPacket(flagged, sizeof flagged, &p));
  EXPECT_EQ(p.opcode, 0x8003);
  EXPECT_EQ(p.payloadLength, 1u);
}

}  // namespace
