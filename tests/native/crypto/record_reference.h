// Independent references for the library's encrypted records: a bitwise CRC-16/ARC and
// OpenSSL's AES-128-CBC, so that containers and key texts are checked against the layouts
// themselves rather than against the library's own primitives.
#pragma once

#include <optional>

#include "crypto/crypto_test_support.h"

namespace crypto_test {

// CRC-16/ARC bit by bit: reflected polynomial 0xA001, initial 0, no final XOR.
inline uint16_t referenceCrc16(const uint8_t* data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ data[i]);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

inline Bytes cbcZeroIv(const uint8_t* key, const Bytes& data, bool encrypt) {
  const uint8_t iv[16] = {};
  return opensslCipher(EVP_aes_128_cbc(), key, iv, data, encrypt);
}

inline void putBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint32_t getBe32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The plain container with a given header (length field and CRC as stated, not computed).
inline Bytes plainContainer(uint32_t lengthField, uint16_t crc, const Bytes& data) {
  Bytes plain(6 + data.size());
  putBe32(plain, 0, lengthField);
  plain[4] = static_cast<uint8_t>(crc >> 8);
  plain[5] = static_cast<uint8_t>(crc);
  std::copy(data.begin(), data.end(), plain.begin() + 6);
  plain.resize((plain.size() + 15) / 16 * 16, 0);
  return plain;
}

// The container of `data` as its layout defines it.
inline Bytes referenceContainer(const uint8_t* key, const Bytes& data) {
  Bytes header = plainContainer(static_cast<uint32_t>(data.size()), 0, data);
  const uint16_t crc = referenceCrc16(header.data(), 6 + data.size());
  return cbcZeroIv(key, plainContainer(static_cast<uint32_t>(data.size()), crc, data), true);
}

// Opens a container as its layout defines it: a final partial block completed with zeros.
inline std::optional<Bytes> referenceOpen(const uint8_t* key, const Bytes& container) {
  if (container.size() < 6) return std::nullopt;
  Bytes padded = container;
  padded.resize((padded.size() + 15) / 16 * 16, 0);
  Bytes plain = cbcZeroIv(key, padded, false);
  plain.resize(container.size());
  const uint64_t length = getBe32(plain, 0);
  if (length > container.size() - 6) return std::nullopt;
  const uint16_t stored = static_cast<uint16_t>(plain[4] << 8 | plain[5]);
  plain[4] = plain[5] = 0;
  if (referenceCrc16(plain.data(), static_cast<size_t>(6 + length)) != stored) return std::nullopt;
  return Bytes(plain.begin() + 6, plain.begin() + 6 + static_cast<ptrdiff_t>(length));
}

// Key texts: the 22-byte record (crc, pwHash, cryptActive) sealed under `key` and written as
// 64 upper-case hexadecimal characters.
inline std::string referenceKeyText(const uint8_t* key, const Bytes& pwHash, uint32_t cryptActive) {
  Bytes record(32, 0);
  std::copy(pwHash.begin(), pwHash.end(), record.begin() + 2);
  putBe32(record, 18, cryptActive);
  const uint16_t crc = referenceCrc16(record.data(), 22);
  record[0] = static_cast<uint8_t>(crc >> 8);
  record[1] = static_cast<uint8_t>(crc);
  const Bytes sealed = cbcZeroIv(key, record, true);
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : sealed) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

struct OpenedKeyText {
  Bytes pwHash;
  uint32_t cryptActive;
};

// Opens a key text of 64 hexadecimal digits; nullopt when its CRC-16 does not match.
inline std::optional<OpenedKeyText> referenceOpenKeyText(const uint8_t* key, const std::string& text) {
  Bytes record = cbcZeroIv(key, fromHex(text), false);
  const uint16_t stored = static_cast<uint16_t>(record[0] << 8 | record[1]);
  record[0] = record[1] = 0;
  if (referenceCrc16(record.data(), 22) != stored) return std::nullopt;
  return OpenedKeyText{Bytes(record.begin() + 2, record.begin() + 18), getBe32(record, 18)};
}

}  // namespace crypto_test
