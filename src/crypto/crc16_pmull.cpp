// CRC-16/ARC folded by the ARMv8 carry-less multiply (PMULL, 64 x 64 -> 128 bits): the same
// folding as crc16_clmul.cpp (see there for the algebra and the bit order), on NEON
// registers. PMULL takes the low halves of its operands, PMULL2 the high ones.
#include "crypto/cpu_features.h"
#include "crypto/crc16_internal.h"

#if defined(__aarch64__)

#include <arm_neon.h>

namespace {

constexpr Crc16Fold FOLD_128 = crc16FoldOver(128);
constexpr Crc16Fold FOLD_256 = crc16FoldOver(256);
constexpr Crc16Fold FOLD_384 = crc16FoldOver(384);
constexpr Crc16Fold FOLD_512 = crc16FoldOver(512);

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

// At least 64 bytes.
__attribute__((target("+crypto"))) uint16_t foldAll(uint16_t crc, const uint8_t* data, size_t length) {
  // Four lanes 64 bytes apart, folded over 512 bits each round.
  const uint8x16_t start = vreinterpretq_u8_u32(vsetq_lane_u32(crc, vdupq_n_u32(0), 0));
  uint8x16_t x0 = veorq_u8(load(data), start), x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
  size_t i = 64;
  const poly64x2_t k512 = constants(FOLD_512);
  for (; length - i >= 64; i += 64) {
    x0 = veorq_u8(fold(x0, k512), load(data + i));
    x1 = veorq_u8(fold(x1, k512), load(data + i + 16));
    x2 = veorq_u8(fold(x2, k512), load(data + i + 32));
    x3 = veorq_u8(fold(x3, k512), load(data + i + 48));
  }
  uint8x16_t x = veorq_u8(veorq_u8(fold(x0, constants(FOLD_384)), fold(x1, constants(FOLD_256))),
                          veorq_u8(fold(x2, constants(FOLD_128)), x3));
  const poly64x2_t k128 = constants(FOLD_128);
  for (; length - i >= 16; i += 16) x = veorq_u8(fold(x, k128), load(data + i));
  uint8_t last[16];
  vst1q_u8(last, x);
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
