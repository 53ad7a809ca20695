// Shared by the cryptographic tests (and usable by any native test): hex literals, the key of
// this build tree, a seeded random source, and OpenSSL's libcrypto as the reference.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 16>;

// Hexadecimal digits, spaces between them allowed.
inline Bytes fromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
  };
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of digits");
  Bytes out;
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  return out;
}

// FIPS-197 C.1, and the AES-128 examples of NIST SP 800-38A (F.2.1 CBC, F.4.1 OFB).
inline const Bytes FIPS_KEY = fromHex("000102030405060708090a0b0c0d0e0f");
inline const Bytes FIPS_PLAIN = fromHex("00112233445566778899aabbccddeeff");
inline const Bytes FIPS_CIPHER = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
inline const Bytes NIST_KEY = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
inline const Bytes NIST_IV = fromHex("000102030405060708090a0b0c0d0e0f");
inline const Bytes NIST_PLAIN = fromHex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
inline const Bytes NIST_CBC = fromHex(
    "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
inline const Bytes NIST_OFB = fromHex(
    "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
    "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e");

inline Block blockFromHex(std::string_view hex) {
  const Bytes b = fromHex(hex);
  if (b.size() != 16) throw std::invalid_argument("not 16 bytes");
  Block out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The library key of this build tree, as the build wrote it (32 hexadecimal digits in the file
// whose path the build passes as KQ_LIBRARY_KEY_FILE).
inline Block buildTreeLibraryKey() {
#if defined(KQ_LIBRARY_KEY_FILE)
  std::ifstream in(KQ_LIBRARY_KEY_FILE);
  std::string hex;
  in >> hex;
  return blockFromHex(hex);
#else
  throw std::runtime_error("the build gave the tests no library key file");
#endif
}

// Seeded, so that a failure repeats.
inline std::mt19937& rng() {
  static std::mt19937 engine(0x6b71u);
  return engine;
}

inline Bytes randomBytes(size_t n) {
  Bytes out(n);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : out) b = static_cast<uint8_t>(byte(rng()));
  return out;
}

inline Block randomBlock() {
  const Bytes b = randomBytes(16);
  Block out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

inline size_t randomSize(size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng()); }

// Cut [0, n) into pieces of random lengths (0 included), summing to n.
inline std::vector<size_t> randomSplit(size_t n, size_t maxPiece) {
  std::vector<size_t> pieces;
  size_t left = n;
  while (left > 0) {
    const size_t piece = std::min(left, randomSize(0, maxPiece));
    pieces.push_back(piece);
    left -= piece;
  }
  return pieces;
}

// OpenSSL references, without padding; the data lengths are the caller's to get right.
inline Bytes opensslCipher(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, const Bytes& data,
                           bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int n = 0, tail = 0;
  const bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("OpenSSL cipher failed");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

inline Bytes opensslMd5(const Bytes& data) {
  Bytes out(16);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr) != 1 || n != 16)
    throw std::runtime_error("OpenSSL MD5 failed");
  return out;
}

}  // namespace crypto_test
