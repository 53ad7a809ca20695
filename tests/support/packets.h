// TFTP packets and test files as the tests write them, independently of the library's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace packets {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes u16(unsigned v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes text0(const std::string& s) { return cat({bytesOf(s), Bytes{0}}); }
inline Bytes request(unsigned opcode, const std::string& name) {
  return cat({u16(opcode), text0(name), text0("octet")});
}
inline Bytes data(unsigned block, const Bytes& payload, unsigned opcode = 3) {
  return cat({u16(opcode), u16(block & 0xFFFF), payload});
}
inline Bytes ack(unsigned block, unsigned opcode = 4) { return cat({u16(opcode), u16(block & 0xFFFF)}); }
inline Bytes error(unsigned code, const Bytes& text) { return cat({u16(5), u16(code), text}); }
inline Bytes errorPacket(unsigned code, const std::string& text) { return error(code, text0(text)); }
inline const Bytes ERROR_UNDEFINED = errorPacket(0, "Undefined error code");
inline const Bytes ERROR_UNKNOWN_TID = errorPacket(5, "Unknown transfer ID");

// Contents whose every block differs, so a repeated or skipped block shows.
inline Bytes pattern(size_t n, uint32_t seed = 1) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// Up to `n` bytes from `from` (fewer at the end).
inline Bytes slice(const Bytes& b, size_t from, size_t n) {
  if (from >= b.size()) return {};
  const size_t to = from + n < b.size() ? from + n : b.size();
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// Block `number` (from 1) of `contents` in `blockSize` pieces.
inline Bytes blockOf(const Bytes& contents, size_t number, size_t blockSize = 512) {
  return slice(contents, (number - 1) * blockSize, blockSize);
}

}  // namespace packets
