// A request's transport decides where and how the transfer goes, through readFile and
// writeFile: UDP to port 69; STFTP to port 57007 over the address family asked for, with the
// request flagged for an encrypted transfer, and the longest file name the block size allows.
#include <gtest/gtest.h>

#include "platform/address_conversions.h"
#include "transfer/stftp_transfer.h"
#include "transfer/tftp_udp.h"
#include "transfer_case.h"

namespace {

using namespace packets;
using namespace transfer_case;

struct TransportRow {
  std::string name;
  const char* host;
  Transport transport;
  int family;              // of the connect; 0: no connect (UDP)
  unsigned requestFlag;    // on the request's opcode
  size_t longestName;
  const char* nameTooLong;
};

std::vector<TransportRow> transportRows() {
  return {
      {"UDP", "127.0.0.1", udpTransport(), 0, 0, TFTP_MAX_FILE_NAME_LENGTH, "file name too long for a TFTP request"},
      {"STFTP over IPv4, small blocks, plain", "127.0.0.1", stftpTransport(), PLATFORM_AF_INET, 0,
       stftpMaxFileName(TFTP_BLOCK_SIZE), "file name too long for the block size"},
      {"STFTP over IPv6", "::1", stftpTransport(AddressFamily::Ipv6), PLATFORM_AF_INET6, 0,
       stftpMaxFileName(TFTP_BLOCK_SIZE), "file name too long for the block size"},
      {"STFTP with large blocks", "127.0.0.1", stftpTransport(AddressFamily::Ipv4, BlockSize::Large), PLATFORM_AF_INET,
       0, stftpMaxFileName(STFTP_LARGE_BLOCK), "file name too long for the block size"},
      {"STFTP encrypted", "127.0.0.1", stftpTransport(AddressFamily::Ipv4, BlockSize::Small, Encryption::Encrypted),
       PLATFORM_AF_INET, ENCRYPTED_FLAG, stftpMaxFileName(TFTP_BLOCK_SIZE), "file name too long for the block size"},
  };
}

class TransferRequests : public ::testing::TestWithParam<TransportRow> {};

// The request reaches the controller where the transport says, as the transport builds it; a
// controller's ERROR ends it.
TEST_P(TransferRequests, TheTransportSaysWhereAndHowTheRequestGoes) {
  const TransportRow& row = GetParam();
  installAddressConversions();
  const bool udp = row.family == 0;
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "write" : "read");
    Peer peer([](Peer& p, const Bytes&, size_t) { p.answer(errorPacket(1, "File not found")); });
    Bytes contents = pattern(10);
    const TransferRequest request{row.host, "cfg", row.transport};
    Expected e{writing ? WRITE_FAILURE : READ_FAILURE, "File not found",
               {{0, udp ? Party::Port69 : Party::Controller,
                 cat({u16((writing ? 2u : 1u) | row.requestFlag), text0("cfg"), text0("octet")})}}};
    std::unique_ptr<TransferResult> result = play(peer, readOrWrite(writing, request, contents), e);
    if (udp) {
      EXPECT_TRUE(peer.connectedTo.empty());
    } else {
      ASSERT_EQ(peer.connectedTo.size(), 1u);
      EXPECT_EQ(peer.connectedTo[0].family, row.family);
      EXPECT_EQ(peer.connectedTo[0].port, STFTP_PORT);
    }
    EXPECT_EQ(contents, pattern(10)) << "the caller's data as it came";
  }
}

// The longest name the transport's request holds goes; one byte more is refused before anything
// is sent.
TEST_P(TransferRequests, TheTransportSaysHowLongANameMayBe) {
  const TransportRow& row = GetParam();
  installAddressConversions();
  for (size_t length : {row.longestName, row.longestName + 1}) {
    SCOPED_TRACE(length);
    Peer peer([](Peer& p, const Bytes&, size_t) { p.answer(errorPacket(1, "File not found")); });
    const std::string name(length, 'n');
    const bool fits = length == row.longestName;
    Expected e{READ_FAILURE, fits ? "File not found" : row.nameTooLong};
    e.checkWire = [fits](const std::vector<Sent>& wire) { EXPECT_EQ(wire.size(), fits ? 1u : 0u); };
    play(peer, [&](TransferResult* r) { readFile({row.host, name.c_str(), row.transport}, r); }, e);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TransferRequests, ::testing::ValuesIn(transportRows()), RowName());

}  // namespace
