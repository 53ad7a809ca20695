// Encrypted STFTP transfers against a scripted controller, with OpenSSL's AES-128-OFB under the
// build tree's library key as the reference for the stream.
#include <openssl/evp.h>

#include "crypto/crypto_test_support.h"
#include "transfer/stftp_test_support.h"

namespace {

using namespace stftp_test;

// The whole stream of a transfer's payloads, from a zero feedback block under the library key.
Bytes ofb(const Bytes& data) {
  const crypto_test::Block key = crypto_test::buildTreeLibraryKey();
  const uint8_t iv[16] = {};
  if (data.empty()) return {};
  return crypto_test::opensslCipher(EVP_aes_128_ofb(), key.data(), iv, data, true);
}

TEST_F(StftpTransfer, ReceivesEveryEncryptedSizeAroundTheBlockBoundaries) { receiveEverySize(*this, true, ofb); }

// The encrypted send works in place: the caller's array holds what went out.
TEST_F(StftpTransfer, SendsEveryEncryptedSizeAroundTheBlockBoundaries) { sendEverySize(*this, true, ofb); }

// With large blocks DATA 2 starts 12 bytes into a keystream block: decrypting each payload with a
// stream restarted per block would get every block after the first wrong.
TEST_F(StftpTransfer, TheKeystreamRunsOnAcrossPayloads) {
  const Bytes file = pattern(2 * 16380 + 100, 3);
  const Bytes stream = ofb(file);
  ASSERT_NE(slice(stream, 16380, 16), slice(ofb(slice(file, 16380, 16)), 0, 16));
  ScriptedPeer peer(HOST, [&](PeerLink& link) { serve(link, request(0x8001, "cfg"), stream, 16380, 0x8003); });
  FakeJni fake;
  const auto got = recv(fake, {true, true});
  peer.join();
  ASSERT_TRUE(got.has_value()) << fake.pendingMessage();
  EXPECT_EQ(*got, file);
}

// An encrypted transfer takes an unflagged DATA as it is, and it does not move the keystream.
TEST_F(StftpTransfer, AnUnflaggedPayloadInAnEncryptedReadIsPlainAndSkipsTheStream) {
  const Bytes first = pattern(512, 4), second = pattern(100, 5);
  const Bytes cipher = ofb(second);
  ScriptedPeer peer(HOST, [&](PeerLink& link) {
    link.frame();
    link.writeFrame(dataPacket(0x0003, 1, first));
    link.frame();
    link.writeFrame(dataPacket(0x8003, 2, cipher));
    link.frame();
  });
  FakeJni fake;
  const auto got = recv(fake, {false, true});
  peer.join();
  ASSERT_TRUE(got.has_value()) << fake.pendingMessage();
  EXPECT_EQ(*got, cat({first, second}));
}

}  // namespace
