// CRC-16 folding on VPCLMULQDQ over 512-bit registers, x86-64 outside Windows (as VAES: GCC
// cannot align the stack for them there): four folds per instruction, sixteen 16-byte lanes
// 256 bytes apart in four registers, so that the multiplier's throughput, not its latency,
// sets the pace. The algebra is crc16_clmul.cpp's. Shared by the CRC-16 itself and by the CBC
// decryption that checks what it writes (aes_vaes.cpp). Internal to crypto/.
#pragma once

#if defined(__x86_64__) && !defined(_WIN32)
#define KQ_CRC16_WIDE 1

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/crc16_internal.h"

#define KQ_CLMUL4_FN __attribute__((target("pclmul,sse4.1,avx512f,vpclmulqdq")))
#define KQ_CLMUL4_INLINE KQ_CLMUL4_FN __attribute__((always_inline)) inline

// The two constants of a fold in every lane. The masked forms with every lane set, here and
// below: the plain ones trip GCC 12's -Wuninitialized inside its own header.
KQ_CLMUL4_INLINE __m512i crc16WideConstants(const Crc16Fold& f) {
  return _mm512_maskz_broadcast_i32x4(
      __mmask16{0xFFFF}, _mm_set_epi64x(static_cast<long long>(f.forHigh), static_cast<long long>(f.forLow)));
}

// fold(x, k) XOR y in all four lanes.
KQ_CLMUL4_INLINE __m512i crc16FoldInto(__m512i x, __m512i k, __m512i y) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), y,
                                   0x96);
}

// Four registers, each 64 bytes of a 256-byte stride.
struct Crc16Wide {
  __m512i x[4];
};

// The first 256 bytes, with the register value `crc` to continue from: from memory, or from
// four registers.
KQ_CLMUL4_INLINE void crc16WideStart(Crc16Wide* w, const __m512i y[4], uint16_t crc) {
  for (int j = 0; j < 4; ++j) w->x[j] = y[j];
  w->x[0] = _mm512_xor_si512(w->x[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(crc)));
}

KQ_CLMUL4_INLINE void crc16WideStart(Crc16Wide* w, const uint8_t* data, uint16_t crc) {
  const __m512i y[4] = {_mm512_loadu_si512(data), _mm512_loadu_si512(data + 64), _mm512_loadu_si512(data + 128),
                        _mm512_loadu_si512(data + 192)};
  crc16WideStart(w, y, crc);
}

// The next 256 bytes, the same two ways.
KQ_CLMUL4_INLINE void crc16WideFold(Crc16Wide* w, const __m512i y[4]) {
  const __m512i k = crc16WideConstants(crc16FoldOver(2048));
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) w->x[j] = crc16FoldInto(w->x[j], k, y[j]);
}

KQ_CLMUL4_INLINE void crc16WideFold(Crc16Wide* w, const uint8_t* data) {
  const __m512i y[4] = {_mm512_loadu_si512(data), _mm512_loadu_si512(data + 64), _mm512_loadu_si512(data + 128),
                        _mm512_loadu_si512(data + 192)};
  crc16WideFold(w, y);
}

// The four registers folded into one, standing for the same bytes.
KQ_CLMUL4_INLINE __m512i crc16WideCombine(const Crc16Wide& w) {
  const __m512i z = crc16FoldInto(w.x[1], crc16WideConstants(crc16FoldOver(1024)), w.x[3]);
  return crc16FoldInto(w.x[2], crc16WideConstants(crc16FoldOver(512)),
                       crc16FoldInto(w.x[0], crc16WideConstants(crc16FoldOver(1536)), z));
}

// Lane n of x.
template <int N>
KQ_CLMUL4_INLINE __m128i crc16WideLane(__m512i x) {
  return _mm512_maskz_extracti32x4_epi32(__mmask8{0xF}, x, N);
}

// The four lanes of one register folded into one 16-byte value standing for the same bytes.
KQ_CLMUL4_INLINE __m128i crc16WideLanes(__m512i z) {
  constexpr Crc16Fold F128 = crc16FoldOver(128), F256 = crc16FoldOver(256), F384 = crc16FoldOver(384);
  const __m512i lanes = _mm512_set_epi64(
      0, 0, static_cast<long long>(F128.forHigh), static_cast<long long>(F128.forLow),
      static_cast<long long>(F256.forHigh), static_cast<long long>(F256.forLow), static_cast<long long>(F384.forHigh),
      static_cast<long long>(F384.forLow));
  // The last lane is not folded: its product with the zero constant is zero, and it is XORed in.
  const __m512i folded =
      _mm512_xor_si512(_mm512_clmulepi64_epi128(z, lanes, 0x00), _mm512_clmulepi64_epi128(z, lanes, 0x11));
  return _mm_xor_si128(_mm_xor_si128(crc16WideLane<0>(folded), crc16WideLane<1>(folded)),
                       _mm_xor_si128(crc16WideLane<2>(folded), crc16WideLane<3>(z)));
}

// The CRC-16 register of 16 bytes a fold has come to (the bytes folded so far).
inline uint16_t crc16OfFolded(__m128i v) {
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), v);
  return crc16TableUpdate(0, last, sizeof last);
}
#endif
