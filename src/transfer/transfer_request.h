// What a caller asks of a transfer: the controller's host, the file's name, and how the file
// travels: TFTP over UDP, or STFTP over one TCP connection of an address family, with small or
// large blocks, plain or encrypted. Each choice is named, so that no call passes a run of
// booleans whose order only the declaration knows.
#pragma once

#include <cstddef>

#include "transfer/tftp_packet.h"

enum class TransportKind { Udp, Stftp };
enum class AddressFamily { Ipv4, Ipv6 };
enum class BlockSize { Small, Large };  // STFTP: 512 bytes, or STFTP_LARGE_BLOCK
enum class Encryption { Plain, Encrypted };

struct Transport {
  TransportKind kind = TransportKind::Udp;
  AddressFamily family = AddressFamily::Ipv4;  // UDP: always IPv4
  BlockSize blocks = BlockSize::Small;         // UDP: always small
  Encryption encryption = Encryption::Plain;   // UDP: always plain
};

inline constexpr Transport udpTransport() { return Transport{}; }
inline constexpr Transport stftpTransport(AddressFamily family = AddressFamily::Ipv4, BlockSize blocks = BlockSize::Small,
                                          Encryption encryption = Encryption::Plain) {
  return Transport{TransportKind::Stftp, family, blocks, encryption};
}

// The payload bytes of a full DATA packet.
inline constexpr size_t blockSizeOf(const Transport& transport) {
  return transport.blocks == BlockSize::Large ? STFTP_LARGE_BLOCK : TFTP_BLOCK_SIZE;
}
inline constexpr bool isEncrypted(const Transport& transport) { return transport.encryption == Encryption::Encrypted; }

struct TransferRequest {
  const char* host;      // NUL-terminated; read as the transport reads it
  const char* fileName;  // NUL-terminated modified UTF-8
  Transport transport;
};
