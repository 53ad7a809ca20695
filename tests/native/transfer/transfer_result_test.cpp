// The transfer core's result without a VM: the first failure recorded stands, ERROR texts come
// bounded and as valid modified UTF-8, and the outcomes of the failures found before any
// packet moves (file names, connects) name the class the native methods raise.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/address_conversions.h"
#include "transfer/stftp_transfer.h"
#include "transfer/tftp_udp.h"
#include "transfer/transfer_result.h"

namespace {

TEST(TransferResult, TheFirstFailureStands) {
  TransferResult result;
  EXPECT_FALSE(transferFailed(result));
  failTransfer(&result, TransferOutcome::ReadFailure, FailureKind::Protocol, INVALID_BLOCK_RECEIVED);
  failOutOfMemory(&result);
  const uint8_t error[] = {0, 5, 0, 1, 'x', 0};
  ReceivedPacket packet{};
  ASSERT_TRUE(readTftpPacket(error, sizeof error, &packet));
  failWithErrorText(&result, TransferOutcome::WriteFailure, packet);
  EXPECT_EQ(result.outcome, TransferOutcome::ReadFailure);
  EXPECT_EQ(result.kind, FailureKind::Protocol);
  EXPECT_EQ(result.controllerErrorCode, -1);
  EXPECT_STREQ(result.message, "invalid block received");
}

TEST(TransferResult, ErrorTextsAreBoundedAndMadeValid) {
  struct Case {
    std::vector<uint8_t> text;
    std::string message;
  };
  std::vector<uint8_t> longest(TFTP_ERROR_TEXT_LIMIT + 10, 'E');
  const std::vector<Case> cases = {
      {{'o', 'k', 0, 'z'}, "ok"},
      {{'a', 0xC3, 0x28, 0xFF}, "a?(?"},
      {longest, std::string(TFTP_ERROR_TEXT_LIMIT, 'E')},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> packet(TFTP_HEADER_SIZE + c.text.size(), 0);
    packet[1] = TFTP_ERROR;
    packet[2] = 0x12;  // the code goes with the text
    packet[3] = 0x34;
    std::copy(c.text.begin(), c.text.end(), packet.begin() + TFTP_HEADER_SIZE);
    ReceivedPacket received{};
    ASSERT_TRUE(readTftpPacket(packet.data(), packet.size(), &received));
    TransferResult result;
    failWithErrorText(&result, TransferOutcome::WriteFailure, received);
    EXPECT_EQ(result.outcome, TransferOutcome::WriteFailure);
    EXPECT_EQ(result.kind, FailureKind::ControllerError);
    EXPECT_EQ(result.controllerErrorCode, 0x1234);
    EXPECT_EQ(std::string(result.message), c.message);
  }
}

TEST(TransferResult, RefusalsBeforeAnyPacketNameTheirClass) {
  installAddressConversions();
  uint8_t data[1] = {1};
  struct Case {
    const char* what;
    std::function<void(TransferResult*)> run;
    TransferOutcome outcome;
    const char* message;
  };
  const std::string tooLongForTftp(TFTP_MAX_FILE_NAME_LENGTH + 1, 'n');
  const std::string tooLongForLarge(stftpMaxFileName(STFTP_LARGE_BLOCK) + 1, 'n');
  const std::vector<Case> cases = {
      {"TFTP write, long name",
       [&](TransferResult* r) { tftpWriteFile({"127.0.0.1", tooLongForTftp.c_str(), udpTransport()}, data, 1, r); },
       TransferOutcome::WriteFailure, TFTP_FILE_NAME_TOO_LONG},
      {"TFTP read, long name", [&](TransferResult* r) { tftpReadFile({"127.0.0.1", tooLongForTftp.c_str(), udpTransport()}, r); },
       TransferOutcome::ReadFailure, TFTP_FILE_NAME_TOO_LONG},
      {"STFTP write, long name",
       [&](TransferResult* r) { stftpWriteFile({"127.0.0.1", tooLongForLarge.c_str(), stftpTransport(AddressFamily::Ipv4, BlockSize::Large)}, data, 1, r); },
       TransferOutcome::WriteFailure, FILE_NAME_TOO_LONG_MESSAGE},
      // Connecting reports with the read class both ways.
      {"STFTP write, no address",
       [&](TransferResult* r) { stftpWriteFile({"host.example", "cfg", stftpTransport()}, data, 1, r); },
       TransferOutcome::ReadFailure, CONNECT_FAILED_INET_PTON},
      {"STFTP read, IPv4 text as IPv6",
       [&](TransferResult* r) { stftpReadFile({"127.0.0.1", "cfg", stftpTransport(AddressFamily::Ipv6, BlockSize::Small, Encryption::Encrypted)}, r); },
       TransferOutcome::ReadFailure, CONNECT_FAILED_INET_PTON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferResult result;
    c.run(&result);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_STREQ(result.message, c.message);
    EXPECT_EQ(result.file.data, nullptr);
  }
}

}  // namespace
