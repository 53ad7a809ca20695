// CRC-16/ARC by carry-less multiplication. The CRC of a message M is M(x) x^16 mod P(x),
// P = x^16 + x^15 + x^2 + 1, so any part A followed by d more bits may be replaced by
// anything congruent to A x^d mod P without changing it. Folding does that 16 bytes at a
// time: a 128-bit block A = A_h x^64 + A_l becomes A_h (x^(d+64) mod P) + A_l (x^d mod P),
// a 79-bit value, XORed into the block d bits further on. What is left after the last fold,
// 16 bytes, and the tail go through the table code, which gives the same CRC; so do short
// inputs.
//
// A register that starts at c instead of 0 is the same as c XORed into the first two bytes.
//
// Bit order: the CRC is reflected, so bit k of 16 bytes loaded little-endian is the message's
// k-th bit, the coefficient of x^(127 - k). A constant V enters as bit 63 - j for x^j; the
// product of such 64-bit operands lands one place short of the block's order, which the
// constants make up by one power of x less (x^(d+63), x^(d-1)).
#include "crypto/cpu_features.h"
#include "crypto/crc16_internal.h"
#include "crypto/x86_target.h"

#if defined(KQ_X86_VECTORS)

#include <immintrin.h>

namespace {

// x^n mod P, then placed for the multiplier: the coefficient of x^j at bit 63 - j.
constexpr uint64_t foldConstant(int n) {
  uint32_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;
  }
  uint64_t v = 0;
  for (int j = 0; j < 16; ++j) {
    if ((r >> j) & 1) v |= uint64_t{1} << (63 - j);
  }
  return v;
}

// Low half for A_h, high half for A_l, a fold over d bits.
struct Fold {
  uint64_t high, low;
};
constexpr Fold foldOver(int d) { return Fold{foldConstant(d + 63), foldConstant(d - 1)}; }

constexpr Fold FOLD_128 = foldOver(128);
constexpr Fold FOLD_256 = foldOver(256);
constexpr Fold FOLD_384 = foldOver(384);
constexpr Fold FOLD_512 = foldOver(512);

#define KQ_CLMUL_INLINE __attribute__((target("pclmul,sse4.1"), always_inline)) inline

KQ_CLMUL_INLINE __m128i constants(const Fold& f) {
  return _mm_set_epi64x(static_cast<long long>(f.low), static_cast<long long>(f.high));
}

KQ_CLMUL_INLINE __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

KQ_CLMUL_INLINE __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// At least 64 bytes.
__attribute__((target("pclmul,sse4.1"))) KQ_REALIGN uint16_t foldAll(uint16_t crc, const uint8_t* data,
                                                                     size_t length) {
  // Four lanes 64 bytes apart, folded over 512 bits each round.
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(crc)), x1 = load(data + 16), x2 = load(data + 32),
          x3 = load(data + 48);
  size_t i = 64;
  const __m128i k512 = constants(FOLD_512);
  for (; length - i >= 64; i += 64) {
    x0 = _mm_xor_si128(fold(x0, k512), load(data + i));
    x1 = _mm_xor_si128(fold(x1, k512), load(data + i + 16));
    x2 = _mm_xor_si128(fold(x2, k512), load(data + i + 32));
    x3 = _mm_xor_si128(fold(x3, k512), load(data + i + 48));
  }
  __m128i x = _mm_xor_si128(_mm_xor_si128(fold(x0, constants(FOLD_384)), fold(x1, constants(FOLD_256))),
                            _mm_xor_si128(fold(x2, constants(FOLD_128)), x3));
  const __m128i k128 = constants(FOLD_128);
  for (; length - i >= 16; i += 16) x = _mm_xor_si128(fold(x, k128), load(data + i));
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return crc16TableUpdate(crc16TableUpdate(0, last, sizeof last), data + i, length - i);
}

// Shorter inputs do not repay the folding.
constexpr size_t FOLD_MIN = 128;

uint16_t update(uint16_t crc, const uint8_t* data, size_t length) {
  return length >= FOLD_MIN ? foldAll(crc, data, length) : crc16TableUpdate(crc, data, length);
}

constexpr Crc16Implementation CARRY_LESS = {"carry-less", update};

}  // namespace

const Crc16Implementation* crc16CarryLess() { return cryptoPathsOfProcessor().clmul ? &CARRY_LESS : nullptr; }

#else

const Crc16Implementation* crc16CarryLess() { return nullptr; }

#endif
