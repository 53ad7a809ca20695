// CRC-16/ARC folded by the ARMv8 carry-less multiply (PMULL, 64 x 64 -> 128 bits): the same
// folding as crc16_clmul.cpp (see there for the algebra and the bit order), on NEON
// registers. PMULL takes the low halves of its operands, PMULL2 the high ones.
#include "crypto/cpu_features.h"
#include "crypto/crc16_internal.h"

#if defined(__aarch64__)

#include <arm_neon.h>

namespace {

// Eight lanes 128 bytes apart: PMULL's latency is hidden behind eight independent folds.
constexpr size_t LANES = 8;
constexpr Crc16Fold FOLD_128 = crc16FoldOver(128);
constexpr Crc16Fold FOLD_STRIDE = crc16FoldOver(128 * LANES);
// Lane j of the last stride folded onto the last lane: over (LANES - 1 - j) * 128 bits.
constexpr Crc16Fold FOLD_ONTO_LAST[LANES - 1] = {crc16FoldOver(896), crc16FoldOver(768), crc16FoldOver(640),
                                                 crc16FoldOver(512), crc16FoldOver(384), crc16FoldOver(256),
                                                 crc16FoldOver(128)};
static_assert(LANES == 8, "FOLD_ONTO_LAST is written out for eight lanes");

#define KQ_PMULL_INLINE __attribute__((target("+crypto"), always_inline)) inline

KQ_PMULL_INLINE poly64x2_t constants(const Crc16Fold& f) {
  const uint64_t lanes[2] = {f.forLow, f.forHigh};
  return vreinterpretq_p64_u64(vld1q_u64(lanes));
}

KQ_PMULL_INLINE uint8x16_t fold(uint8x16_t x, poly64x2_t k) {
  const poly64x2_t p = vreinterpretq_p64_u8(x);
  const poly128_t low = vmull_p64(vgetq_lane_p64(p, 0), vgetq_lane_p64(k, 0));
  const poly128_t high = vmull_high_p64(p, k);
  return veorq_u8(vreinterpretq_u8_p128(low), vreinterpretq_u8_p128(high));
}

KQ_PMULL_INLINE uint8x16_t load(const uint8_t* p) { return vld1q_u8(p); }

// At least 16 * LANES bytes.
__attribute__((target("+crypto"))) uint16_t foldAll(uint16_t crc, const uint8_t* data, size_t length) {
  const uint8x16_t start = vreinterpretq_u8_u32(vsetq_lane_u32(crc, vdupq_n_u32(0), 0));
  uint8x16_t x[LANES];
  for (size_t j = 0; j < LANES; ++j) x[j] = load(data + 16 * j);
  x[0] = veorq_u8(x[0], start);
  size_t i = 16 * LANES;
  const poly64x2_t stride = constants(FOLD_STRIDE);
  for (; length - i >= 16 * LANES; i += 16 * LANES) {
#pragma GCC unroll 8
    for (size_t j = 0; j < LANES; ++j) x[j] = veorq_u8(fold(x[j], stride), load(data + i + 16 * j));
  }
  uint8x16_t v = x[LANES - 1];
  for (size_t j = 0; j + 1 < LANES; ++j) v = veorq_u8(v, fold(x[j], constants(FOLD_ONTO_LAST[j])));
  const poly64x2_t k128 = constants(FOLD_128);
  for (; length - i >= 16; i += 16) v = veorq_u8(fold(v, k128), load(data + i));
  uint8_t last[16];
  vst1q_u8(last, v);
  return crc16TableUpdate(crc16TableUpdate(0, last, sizeof last), data + i, length - i);
}

uint16_t update(uint16_t crc, const uint8_t* data, size_t length) {
  return length >= CRC16_FOLD_MIN ? foldAll(crc, data, length) : crc16TableUpdate(crc, data, length);
}

constexpr Crc16Implementation PMULL = {"pmull", update};

}  // namespace

const Crc16Implementation* crc16Pmull() { return cryptoPathsOfProcessor().clmul ? &PMULL : nullptr; }

#else

const Crc16Implementation* crc16Pmull() { return nullptr; }

#endif
