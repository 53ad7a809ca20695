#include "crypto/aes_tables.h"

// Computed at compile time from the field arithmetic of FIPS-197: literal read-only data in
// the binary, with no room for a typing error.
namespace {

constexpr uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) product ^= a;
    const bool carry = (a & 0x80) != 0;
    a = static_cast<uint8_t>(a << 1);
    if (carry) a ^= 0x1B;
    b = static_cast<uint8_t>(b >> 1);
  }
  return product;
}

constexpr uint32_t pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

constexpr uint32_t rotr32(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

constexpr AesTables makeTables() {
  AesTables t{};
  uint8_t sbox[256] = {};
  // p walks the multiplicative group by powers of 3 and q by powers of 1/3, so q = 1/p.
  uint8_t p = 1, q = 1;
  do {
    p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
    q = static_cast<uint8_t>(q ^ (q << 1));
    q = static_cast<uint8_t>(q ^ (q << 2));
    q = static_cast<uint8_t>(q ^ (q << 4));
    if (q & 0x80) q ^= 0x09;
    sbox[p] = static_cast<uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^ 0x63);
  } while (p != 1);
  sbox[0] = 0x63;
  for (int x = 0; x < 256; ++x) t.invSbox[sbox[x]] = static_cast<uint8_t>(x);
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = sbox[x];
    const uint8_t v = t.invSbox[x];
    const uint32_t te = pack(gfMul(s, 2), s, s, gfMul(s, 3));
    const uint32_t td = pack(gfMul(v, 14), gfMul(v, 9), gfMul(v, 13), gfMul(v, 11));
    for (int k = 0; k < 4; ++k) {
      t.te[k][x] = rotr32(te, 8 * k);
      t.td[k][x] = rotr32(td, 8 * k);
    }
  }
  uint8_t rc = 1;
  for (int i = 0; i < 10; ++i) {
    t.rcon[i] = uint32_t{rc} << 24;
    rc = gfMul(rc, 2);
  }
  return t;
}

}  // namespace

alignas(64) constexpr AesTables AES_TABLES = makeTables();
