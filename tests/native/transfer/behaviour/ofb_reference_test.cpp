// The reference for the encrypted rows, and the check that makes the library's AES fit to be one
// where OpenSSL is missing: the AES-128 OFB example of NIST SP 800-38A (F.4.1).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "crypto/aes.h"
#include "ofb_reference.h"
#include "packets.h"

#if defined(KQ_REFERENCE_OPENSSL)
#include <openssl/evp.h>
#endif

namespace ofb_reference {
namespace {

using packets::Bytes;

// Takes two digits a byte, so "2b7e" gives 0x2b, 0x7e; an odd last digit is dropped. Testing i + 1
// keeps an empty string from wrapping the unsigned size.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes libraryKey() {
#if defined(KQ_LIBRARY_KEY_FILE)
  std::ifstream in(KQ_LIBRARY_KEY_FILE);
  std::string hex;
  in >> hex;
  const Bytes key = fromHex(hex);
  // A file that can't be opened leaves hex empty, so it fails this length check and ends in the
  // throw like a key of the wrong size.
  if (key.size() == AES_KEY_SIZE) return key;
#endif
  throw std::runtime_error("the build gave the tests no library key file");
}

// Key and iv must be 16 bytes each, as neither length is checked here. OFB only XORs a keystream,
// so the same call encrypts and decrypts.
Bytes ofb(const Bytes& key, const Bytes& iv, const Bytes& data) {
  if (data.empty()) return {};
  Bytes out(data.size());
#if defined(KQ_REFERENCE_OPENSSL)
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_128_ofb(), nullptr, key.data(), iv.data()) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
  // Freed before the check below, so the throw leaks nothing; a null context is accepted.
  EVP_CIPHER_CTX_free(ctx);
  // A stream mode holds nothing back and pads nothing, so one update must give every byte.
  if (!ok || static_cast<size_t>(n) != data.size()) throw std::runtime_error("OpenSSL OFB failed");
#else
  AesContext context{};
  aesSetEncryptKey(key.data(), &context);
  // The chain is the feedback block the keystream starts from, so the IV goes in before the first
  // byte.
  std::memcpy(context.chain, iv.data(), AES_BLOCK_SIZE);
  aesOfbCrypt(data.data(), out.data(), static_cast<uint32_t>(data.size()), &context);
#endif
  return out;
}

}  // namespace

// Each call starts again from the zero block: pass a transfer's payloads joined, not one by one.
Bytes stream(const Bytes& data) { return ofb(libraryKey(), Bytes(AES_BLOCK_SIZE, 0), data); }

const char* source() {
#if defined(KQ_REFERENCE_OPENSSL)
  return "OpenSSL";
#else
  return "the library's AES";
#endif
}

TEST(OfbReference, GivesThePublishedExample) {
  const Bytes key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = fromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes cipher = fromHex(
      "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
      "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e");
  EXPECT_EQ(ofb(key, iv, plain), cipher) << source();
  // In pieces that end inside a block, as a transfer's payloads do.
  Bytes pieces = ofb(key, iv, packets::slice(plain, 0, 12));
  // Twelve bytes stop short of the 16-byte block, so exactly the first twelve cipher bytes must
  // come out.
  EXPECT_EQ(pieces, packets::slice(cipher, 0, 12));
}

}  // namespace ofb_reference
