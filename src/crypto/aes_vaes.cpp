// AES-NI with CBC decryption on VAES: the decryptions of CBC are independent, so two (AVX2) or
// four (AVX-512F) blocks go through each AESDEC. CBC encryption and OFB chain every block on the
// one before and stay on AES-NI, as do the last blocks of a call, fewer than a batch. Each
// function carries its own target attribute; the tables are null where the processor lacks
// the instructions or the system does not save the wide registers (crypto/cpu_features.h).
#include "crypto/aes_hardware.h"
#include "crypto/aes_implementation.h"
#include "crypto/cpu_features.h"

#if defined(KQ_AES_VAES)

#include <immintrin.h>

#define KQ_VAES2_FN __attribute__((target("aes,ssse3,vaes,avx2")))
#define KQ_VAES4_FN __attribute__((target("aes,ssse3,vaes,avx512f")))

namespace {

// Registers per batch: sixteen blocks (AVX2) or thirty-two (AVX-512F) in flight.
constexpr size_t REGISTERS = 8;

// Round key r in memory order (the context holds words, first schedule byte most significant).
KQ_VAES2_FN inline __m128i roundKey(const uint32_t roundKeys[44], int r) {
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r)), swap);
}

// The wide copies of the schedule are key material: cleared by volatile stores.
template <typename V>
inline void wipe(V (&k)[11]) {
  volatile V* p = k;
  for (int r = 0; r < 11; ++r) p[r] = V{};
}

// Each batch is loaded whole before any of it is written, so in place works. The chaining
// value of each block is the ciphertext one block back: the register before, shifted in.
KQ_VAES2_FN void cbcDecryptAvx2(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                                size_t blocks) {
  constexpr size_t BATCH = 2 * REGISTERS;
  size_t k = 0;
  if (blocks >= BATCH) {
    __m256i key[11];
    for (int r = 0; r < 11; ++r) key[r] = _mm256_broadcastsi128_si256(roundKey(roundKeys, r));
    // The last ciphertext so far in the upper lane.
    __m256i last =
        _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)), 1);
    for (; blocks - k >= BATCH; k += BATCH) {
      __m256i c[REGISTERS], b[REGISTERS];
      for (size_t j = 0; j < REGISTERS; ++j) {
        c[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + 16 * (k + 2 * j)));
        b[j] = _mm256_xor_si256(c[j], key[0]);
      }
      for (int r = 1; r < 10; ++r) {
        for (size_t j = 0; j < REGISTERS; ++j) b[j] = _mm256_aesdec_epi128(b[j], key[r]);
      }
      for (size_t j = 0; j < REGISTERS; ++j) {
        const __m256i previous = _mm256_permute2x128_si256(j == 0 ? last : c[j - 1], c[j], 0x21);
        b[j] = _mm256_xor_si256(_mm256_aesdeclast_epi128(b[j], key[10]), previous);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 16 * (k + 2 * j)), b[j]);
      }
      last = c[REGISTERS - 1];
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm256_extracti128_si256(last, 1));
    wipe(key);
  }
  aesHardwareCbcDecrypt(roundKeys, chain, input + 16 * k, output + 16 * k, blocks - k);
}

// The masked forms with every lane set: the plain ones trip GCC 12's -Wmaybe-uninitialized
// inside its own header.
constexpr __mmask16 ALL_DWORDS = 0xFFFF;
constexpr __mmask8 ALL_QWORDS = 0xFF, ALL_DWORDS_OF_128 = 0xF;

KQ_VAES4_FN void cbcDecryptAvx512(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                  uint8_t* output, size_t blocks) {
  constexpr size_t BATCH = 4 * REGISTERS;
  size_t k = 0;
  if (blocks >= BATCH) {
    __m512i key[11];
    for (int r = 0; r < 11; ++r) key[r] = _mm512_maskz_broadcast_i32x4(ALL_DWORDS, roundKey(roundKeys, r));
    // The last ciphertext so far in the top lane.
    __m512i last =
        _mm512_inserti32x4(_mm512_setzero_si512(), _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)), 3);
    for (; blocks - k >= BATCH; k += BATCH) {
      __m512i c[REGISTERS], b[REGISTERS];
      for (size_t j = 0; j < REGISTERS; ++j) {
        c[j] = _mm512_loadu_si512(input + 16 * (k + 4 * j));
        b[j] = _mm512_xor_si512(c[j], key[0]);
      }
      for (int r = 1; r < 10; ++r) {
        for (size_t j = 0; j < REGISTERS; ++j) b[j] = _mm512_aesdec_epi128(b[j], key[r]);
      }
      for (size_t j = 0; j < REGISTERS; ++j) {
        const __m512i previous = _mm512_maskz_alignr_epi64(ALL_QWORDS, c[j], j == 0 ? last : c[j - 1], 6);
        b[j] = _mm512_xor_si512(_mm512_aesdeclast_epi128(b[j], key[10]), previous);
        _mm512_storeu_si512(output + 16 * (k + 4 * j), b[j]);
      }
      last = c[REGISTERS - 1];
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm512_maskz_extracti32x4_epi32(ALL_DWORDS_OF_128, last, 3));
    wipe(key);
  }
  aesHardwareCbcDecrypt(roundKeys, chain, input + 16 * k, output + 16 * k, blocks - k);
}

constexpr AesImplementation VAES_AVX2 = {
    "vaes-avx2",
    aesHardwareExpandKey,
    aesHardwareInvertSchedule,
    aesHardwareEncryptBlock,
    aesHardwareDecryptBlock,
    aesHardwareCbcEncrypt,
    cbcDecryptAvx2,
    aesHardwareOfbBlocks,
};

constexpr AesImplementation VAES_AVX512 = {
    "vaes-avx512",           aesHardwareExpandKey,  aesHardwareInvertSchedule, aesHardwareEncryptBlock,
    aesHardwareDecryptBlock, aesHardwareCbcEncrypt, cbcDecryptAvx512,          aesHardwareOfbBlocks,
};

}  // namespace

const AesImplementation* aesVaesAvx2() { return cryptoPathsOfProcessor().vaesAvx2 ? &VAES_AVX2 : nullptr; }
const AesImplementation* aesVaesAvx512() { return cryptoPathsOfProcessor().vaesAvx512 ? &VAES_AVX512 : nullptr; }

#else

const AesImplementation* aesVaesAvx2() { return nullptr; }
const AesImplementation* aesVaesAvx512() { return nullptr; }

#endif
