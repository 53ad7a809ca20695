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
#include "crypto/crc16_wide.h"
#include "crypto/x86_target.h"

#if defined(KQ_X86_VECTORS)

#include <immintrin.h>

namespace {

constexpr Crc16Fold FOLD_128 = crc16FoldOver(128);
constexpr Crc16Fold FOLD_256 = crc16FoldOver(256);
constexpr Crc16Fold FOLD_384 = crc16FoldOver(384);
constexpr Crc16Fold FOLD_512 = crc16FoldOver(512);

#define KQ_CLMUL_INLINE __attribute__((target("pclmul,sse4.1"), always_inline)) inline

KQ_CLMUL_INLINE __m128i constants(const Crc16Fold& f) {
  return _mm_set_epi64x(static_cast<long long>(f.forHigh), static_cast<long long>(f.forLow));
}

KQ_CLMUL_INLINE __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

KQ_CLMUL_INLINE __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The end of every fold: 16 bytes at a time into x, which stands for data[0, i), then the last
// 16 bytes of the fold and the tail through the table.
KQ_CLMUL_INLINE uint16_t finish(__m128i x, const uint8_t* data, size_t i, size_t length) {
  const __m128i k128 = constants(FOLD_128);
  for (; length - i >= 16; i += 16) x = _mm_xor_si128(fold(x, k128), load(data + i));
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return crc16TableUpdate(crc16TableUpdate(0, last, sizeof last), data + i, length - i);
}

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
  return finish(x, data, i, length);
}

uint16_t update(uint16_t crc, const uint8_t* data, size_t length) {
  return length >= CRC16_FOLD_MIN ? foldAll(crc, data, length) : crc16TableUpdate(crc, data, length);
}

constexpr Crc16Implementation CARRY_LESS = {"carry-less", update};

#if defined(KQ_CRC16_WIDE)
// Below this the 128-bit code is as fast.
constexpr size_t WIDE_MIN = 2 * 256;

KQ_CLMUL4_FN uint16_t foldAllWide(uint16_t crc, const uint8_t* data, size_t length) {
  Crc16Wide wide;
  crc16WideStart(&wide, data, crc);
  size_t i = 256;
  for (; length - i >= 256; i += 256) crc16WideFold(&wide, data + i);
  __m512i z = crc16WideCombine(wide);
  const __m512i k512 = crc16WideConstants(crc16FoldOver(512));
  for (; length - i >= 64; i += 64) z = crc16FoldInto(z, k512, _mm512_loadu_si512(data + i));
  return finish(crc16WideLanes(z), data, i, length);
}

uint16_t updateWide(uint16_t crc, const uint8_t* data, size_t length) {
  return length >= WIDE_MIN ? foldAllWide(crc, data, length) : update(crc, data, length);
}

constexpr Crc16Implementation CARRY_LESS_WIDE = {"carry-less-avx512", updateWide};
#endif  // KQ_CRC16_WIDE

}  // namespace

const Crc16Implementation* crc16CarryLess() { return cryptoPathsOfProcessor().clmul ? &CARRY_LESS : nullptr; }

const Crc16Implementation* crc16CarryLessWide() {
#if defined(KQ_CRC16_WIDE)
  return cryptoPathsOfProcessor().clmulAvx512 ? &CARRY_LESS_WIDE : nullptr;
#else
  return nullptr;
#endif
}

#else

const Crc16Implementation* crc16CarryLess() { return nullptr; }
const Crc16Implementation* crc16CarryLessWide() { return nullptr; }

#endif
