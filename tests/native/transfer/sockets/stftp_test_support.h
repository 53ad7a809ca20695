// Shared by the STFTP transfer tests: a scripted controller's side of reads and writes on
// 127.0.0.1:57007, the packets it expects, and a fixture that calls the entry points and checks
// that no socket is left open.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "entry_points.h"
#include "fakejni/fake_jni.h"
#include "platform/address_conversions.h"
#include "jni/java_exceptions.h"
#include "transfer/sockets/scripted_peer.h"
#include "transfer/stftp_transfer.h"

namespace stftp_test {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr const char* TRANSACTION_ABORTED = "transaction failed, aborting\n";
inline constexpr const char* TRANSACTION_EBADOP = "transaction failed with \"EBADOP\", aborting\n";

// The ERROR frame the client writes after a failed exchange: 00 19, then 25 bytes.
inline const Bytes CLIENT_ERROR = errorPacket(0, bytesOf("Undefined error code"));

inline Bytes pattern(size_t n, unsigned seed = 1) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

inline Bytes request(unsigned opcode, const std::string& name) {
  return cat({u16(opcode), bytesOf(name), Bytes{0}, bytesOf("octet"), Bytes{0}});
}

inline Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

struct Options {
  bool largeBlocks = false;
  bool encrypted = false;
  size_t blockSize() const { return largeBlocks ? STFTP_LARGE_BLOCK : STFTP_SMALL_BLOCK; }
};

class StftpEntryPoints : public ::testing::Test {
 public:
  void SetUp() override {
    installAddressConversions();
    descriptors_ = openDescriptors();
  }
  void TearDown() override { EXPECT_EQ(openDescriptors(), descriptors_) << "a socket was left open"; }

  // stftpRecv of "cfg"; the array's bytes, or nullopt for null.
  std::optional<Bytes> recv(FakeJni& fake, const Options& o, const std::string& name = "cfg") {
    jbyteArray got = KQ_ENTRY(stftpRecv)(fake.env(), fake.cls(), JNI_FALSE, o.largeBlocks, o.encrypted,
                                         fake.string(HOST), fake.string(name));
    if (got == nullptr) return std::nullopt;
    return fake.bytes(got);
  }
  // stftpSend of `data` as "cfg"; the Java array's bytes afterwards.
  Bytes send(FakeJni& fake, const Options& o, const Bytes& data, const std::string& name = "cfg") {
    jbyteArray array = fake.byteArray(data);
    KQ_ENTRY(stftpSend)
    (fake.env(), fake.cls(), JNI_FALSE, o.largeBlocks, o.encrypted, fake.string(HOST), fake.string(name), array);
    return fake.bytes(array);
  }

  int descriptors_ = 0;
};

// The controller's side of a read: checks the RRQ, sends `stream` in blocks (opcode `dataOpcode`)
// and checks each ACK; `payloadBlock` is the block size it sends with.
inline void serve(PeerLink& link, const Bytes& expectedRequest, const Bytes& stream, size_t payloadBlock,
                  unsigned dataOpcode) {
  Bytes frame = link.frame();
  EXPECT_EQ(frame, expectedRequest);
  size_t at = 0;
  unsigned block = 1;
  for (;;) {
    const size_t n = std::min(payloadBlock, stream.size() - at);
    if (!link.writeFrame(dataPacket(dataOpcode, block & 0xFFFF, slice(stream, at, n)))) return ADD_FAILURE();
    bool ok = false;
    frame = link.frame(&ok);
    if (!ok) return ADD_FAILURE() << "no ACK for block " << block;
    if (frame != ackPacket(block & 0xFFFF)) return ADD_FAILURE() << "wrong ACK for block " << block;
    at += n;
    ++block;
    if (n < payloadBlock) return;
  }
}

// The controller's side of a write: checks the WRQ, acknowledges it and every DATA, and collects
// the payloads; `opcodes` gets the opcode of each DATA.
inline Bytes collect(PeerLink& link, const Bytes& expectedRequest, size_t blockSize, std::vector<unsigned>* opcodes) {
  Bytes frame = link.frame();
  EXPECT_EQ(frame, expectedRequest);
  Bytes stream;
  link.writeFrame(ackPacket(0));
  for (unsigned block = 1;; ++block) {
    bool ok = false;
    frame = link.frame(&ok);
    if (!ok || frame.size() < 4) {
      ADD_FAILURE() << "no DATA " << block;
      return stream;
    }
    opcodes->push_back(static_cast<unsigned>(frame[0] << 8 | frame[1]));
    EXPECT_EQ(static_cast<unsigned>(frame[2] << 8 | frame[3]), block & 0xFFFF);
    stream.insert(stream.end(), frame.begin() + 4, frame.end());
    link.writeFrame(ackPacket(block & 0xFFFF));
    if (frame.size() - 4 < blockSize) return stream;
  }
}

}  // namespace stftp_test
