// AES-NI with CBC decryption on VAES: the decryptions of CBC are independent, so two (AVX2) or
// four (AVX-512F) blocks go through each AESDEC. CBC encryption and OFB chain every block on the
// one before and stay on AES-NI, as do the last blocks of a call, fewer than a batch. Each
// function carries its own target attribute; the tables are null where the processor lacks
// the instructions or the system does not save the wide registers (crypto/cpu_features.h).
#include "crypto/aes_hardware.h"
#include "crypto/aes_implementation.h"
#include "crypto/cpu_features.h"
#include "crypto/crc16.h"
#include "crypto/crc16_wide.h"
#include "crypto/wipe.h"

#if defined(KQ_AES_VAES)

#include <immintrin.h>

#define KQ_VAES2_FN __attribute__((target("aes,ssse3,vaes,avx2")))
#define KQ_VAES4_FN __attribute__((target("aes,ssse3,vaes,avx512f")))
#define KQ_VAES4_INLINE KQ_VAES4_FN __attribute__((always_inline)) inline
#define KQ_VAES4C_FN __attribute__((target("aes,ssse3,vaes,avx512f,pclmul,sse4.1,vpclmulqdq")))

namespace {

// Registers per batch: sixteen blocks (AVX2) or thirty-two (AVX-512F) in flight.
constexpr size_t REGISTERS = 8;

// Key material, as in the AES-NI code: each round key is read from the context where it is
// used, by a volatile load the compiler can neither hoist out of the batch loop nor keep, and
// widened there; the batch's states, that key and the chaining block are all that is live (ten
// registers of sixteen), so nothing is spilled. The previous ciphertexts are read again from
// the input, last register first, so that in place none has been overwritten yet. The vector
// registers are zeroed on the way out, whole (clearVectorRegisters).
KQ_VAES2_FN inline __m128i roundKey(const uint32_t roundKeys[44], int r) {
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  const __m128i words = *reinterpret_cast<const volatile __m128i_u*>(roundKeys + 4 * r);
  return _mm_shuffle_epi8(words, swap);
}

KQ_VAES2_FN inline __m256i roundKey2(const uint32_t roundKeys[44], int r) {
  return _mm256_broadcastsi128_si256(roundKey(roundKeys, r));
}

KQ_VAES2_FN void cbcDecryptAvx2(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                                size_t blocks) {
  constexpr size_t BATCH = 2 * REGISTERS;
  size_t k = 0;
  __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks - k >= BATCH; k += BATCH) {
    const uint8_t* in = input + 16 * k;
    __m256i b[REGISTERS];
    const __m256i first = roundKey2(roundKeys, 0);
    #pragma GCC unroll 8
    for (size_t j = 0; j < REGISTERS; ++j) {
      b[j] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * j)), first);
    }
    for (int r = 1; r < 10; ++r) {
      const __m256i key = roundKey2(roundKeys, r);
      #pragma GCC unroll 8
      for (size_t j = 0; j < REGISTERS; ++j) b[j] = _mm256_aesdec_epi128(b[j], key);
    }
    const __m256i last = roundKey2(roundKeys, 10);
    #pragma GCC unroll 8
    for (size_t j = 0; j < REGISTERS; ++j) b[j] = _mm256_aesdeclast_epi128(b[j], last);
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (BATCH - 1)));
    #pragma GCC unroll 8
    for (size_t j = REGISTERS - 1; j > 0; --j) {
      const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * j - 16));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 16 * k + 32 * j), _mm256_xor_si256(b[j], previous));
    }
    const __m256i previous =
        _mm256_inserti128_si256(_mm256_castsi128_si256(q), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 16 * k), _mm256_xor_si256(b[0], previous));
    q = next;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), q);
  aesHardwareCbcDecrypt(roundKeys, chain, input + 16 * k, output + 16 * k, blocks - k);
  clearVectorRegisters<256>();
}

// The masked forms with every lane set: the plain ones trip GCC 12's -Wmaybe-uninitialized
// inside its own header.
constexpr __mmask16 ALL_DWORDS = 0xFFFF;
constexpr __mmask8 ALL_QWORDS = 0xFF;

KQ_VAES4_FN inline __m512i roundKey4(const uint32_t roundKeys[44], int r) {
  return _mm512_maskz_broadcast_i32x4(ALL_DWORDS, roundKey(roundKeys, r));
}

// One batch of thirty-two blocks from `in` to `out`: the plaintext left in b, the chaining
// block q advanced.
KQ_VAES4_INLINE void decryptBatch512(const uint32_t roundKeys[44], const uint8_t* in, uint8_t* out, __m128i* q,
                                     __m512i b[REGISTERS]) {
  const __m512i first = roundKey4(roundKeys, 0);
#pragma GCC unroll 8
  for (size_t j = 0; j < REGISTERS; ++j) b[j] = _mm512_xor_si512(_mm512_loadu_si512(in + 64 * j), first);
  for (int r = 1; r < 10; ++r) {
    const __m512i key = roundKey4(roundKeys, r);
#pragma GCC unroll 8
    for (size_t j = 0; j < REGISTERS; ++j) b[j] = _mm512_aesdec_epi128(b[j], key);
  }
  const __m512i last = roundKey4(roundKeys, 10);
#pragma GCC unroll 8
  for (size_t j = 0; j < REGISTERS; ++j) b[j] = _mm512_aesdeclast_epi128(b[j], last);
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (4 * REGISTERS - 1)));
#pragma GCC unroll 8
  for (size_t j = REGISTERS - 1; j > 0; --j) {
    b[j] = _mm512_xor_si512(b[j], _mm512_loadu_si512(in + 64 * j - 16));
    _mm512_storeu_si512(out + 64 * j, b[j]);
  }
  // Blocks -1 to 2 of the batch: the chaining block, then the first three ciphertexts.
  const __m512i previous =
      _mm512_maskz_alignr_epi64(ALL_QWORDS, _mm512_loadu_si512(in), _mm512_inserti32x4(_mm512_setzero_si512(), *q, 3), 6);
  b[0] = _mm512_xor_si512(b[0], previous);
  _mm512_storeu_si512(out, b[0]);
  *q = next;
}

KQ_VAES4_FN void cbcDecryptAvx512(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                  uint8_t* output, size_t blocks) {
  constexpr size_t BATCH = 4 * REGISTERS;
  size_t k = 0;
  __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks - k >= BATCH; k += BATCH) {
    __m512i b[REGISTERS];
    decryptBatch512(roundKeys, input + 16 * k, output + 16 * k, &q, b);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), q);
  aesHardwareCbcDecrypt(roundKeys, chain, input + 16 * k, output + 16 * k, blocks - k);
  clearVectorRegisters<512>();
}

#if defined(KQ_CRC16_WIDE)
// The same, folding each batch's plaintext into the CRC-16 from its registers (crc16_wide.h):
// the multiplier and the AES unit work side by side. The blocks after the last whole batch are
// checked from memory, just written.
KQ_VAES4C_FN uint16_t cbcDecryptCheckedAvx512(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                             uint8_t* output, size_t blocks, uint16_t crc) {
  constexpr size_t BATCH = 4 * REGISTERS;
  size_t k = 0;
  if (blocks >= BATCH) {
    __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    Crc16Wide check;
    for (; blocks - k >= BATCH; k += BATCH) {
      __m512i b[REGISTERS];
      decryptBatch512(roundKeys, input + 16 * k, output + 16 * k, &q, b);
      if (k == 0) {
        crc16WideStart(&check, b, crc);
      } else {
        crc16WideFold(&check, b);
      }
      crc16WideFold(&check, b + 4);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), q);
    crc = crc16OfFolded(crc16WideLanes(crc16WideCombine(check)));
  }
  aesHardwareCbcDecrypt(roundKeys, chain, input + 16 * k, output + 16 * k, blocks - k);
  clearVectorRegisters<512>();
  return crc16Update(crc, output + 16 * k, 16 * (blocks - k));
}
#endif

constexpr AesImplementation VAES_AVX2 = aesNiTable("vaes-avx2", cbcDecryptAvx2, cbcDecryptThenCheck<cbcDecryptAvx2>);

constexpr AesImplementation VAES_AVX512 =
    aesNiTable("vaes-avx512", cbcDecryptAvx512, cbcDecryptThenCheck<cbcDecryptAvx512>);

// With VPCLMULQDQ too: the containers checked as they are decrypted.
#if defined(KQ_CRC16_WIDE)
constexpr AesImplementation VAES_AVX512_CHECKED =
    aesNiTable("vaes-avx512-clmul", cbcDecryptAvx512, cbcDecryptCheckedAvx512);
#endif

}  // namespace

const AesImplementation* aesVaesAvx2() { return cryptoPathsOfProcessor().vaesAvx2 ? &VAES_AVX2 : nullptr; }

const AesImplementation* aesVaesAvx512() {
  const CryptoPaths paths = cryptoPathsOfProcessor();
  if (!paths.vaesAvx512) return nullptr;
#if defined(KQ_CRC16_WIDE)
  if (paths.clmulAvx512) return &VAES_AVX512_CHECKED;
#endif
  return &VAES_AVX512;
}

#else

const AesImplementation* aesVaesAvx2() { return nullptr; }
const AesImplementation* aesVaesAvx512() { return nullptr; }

#endif
