// AES-NI, as the table of aes_implementation.h: null where the build or the processor has none.
#include "crypto/aes_hardware.h"

#include "crypto/aes_implementation.h"
#include "crypto/cpu_features.h"
#include "crypto/wipe.h"

#if defined(KQ_AES_HARDWARE)

#include <immintrin.h>

#define KQ_AES_FN __attribute__((target("aes,ssse3"))) KQ_REALIGN
#define KQ_AES_INLINE __attribute__((target("aes,ssse3"), always_inline)) inline

namespace {

// Swaps the bytes of each 32-bit word: memory order <-> the context's word form.
KQ_AES_INLINE __m128i wordSwap() { return _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3); }

// The functions keep no copy of the schedule. Each round key is read from the context where it
// is used, by a volatile load the compiler can neither hoist out of a loop nor keep in a
// register, so there is no long-lived copy of it to spill into the frame (eight registers, on
// 32-bit, are too few for eleven keys). What stays behind is in the vector registers, zeroed on
// the way out (clearVectorRegisters).
KQ_AES_INLINE __m128i roundKey(const uint32_t roundKeys[44], int r) {
  const __m128i words = *reinterpret_cast<const volatile __m128i_u*>(roundKeys + 4 * r);
  return _mm_shuffle_epi8(words, wordSwap());
}

KQ_AES_INLINE void storeRoundKey(uint32_t roundKeys[44], int r, __m128i k) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(roundKeys + 4 * r), _mm_shuffle_epi8(k, wordSwap()));
}

#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define KQ_AES_MSAN 1
#endif
#endif

// An empty asm that may change *v: the compiler cannot fold the value into the XORs around it.
// MemorySanitizer takes an asm's operands for a use, so its build (the constant-time check marks
// the key undefined) goes without; only the order of the XORs differs.
KQ_AES_INLINE void keepWhole(__m128i* v) {
#if !defined(KQ_AES_MSAN)
  __asm__("" : "+x"(*v));
#else
  (void)v;
#endif
}

// One round of the key expansion. SubWord(RotWord(w3)) XOR Rcon comes from AESENCLAST on w3
// rotated and copied into all four columns: with equal columns ShiftRows changes nothing, and
// the round constant is the "round key". AESKEYGENASSIST would do the same, but takes two to
// three times as long on many processors, and the ten rounds wait on one another.
// The running XOR of the columns is made whole beside the AESENCLAST, so only one XOR follows
// it: the rounds wait on a shuffle, an AESENCLAST and one XOR each.
KQ_AES_INLINE __m128i expandStep(__m128i key, int rcon) {
  const __m128i rotated =
      _mm_shuffle_epi8(key, _mm_set_epi8(12, 15, 14, 13, 12, 15, 14, 13, 12, 15, 14, 13, 12, 15, 14, 13));
  const __m128i word = _mm_aesenclast_si128(rotated, _mm_set1_epi32(rcon));
  __m128i prefix = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  prefix = _mm_xor_si128(prefix, _mm_slli_si128(prefix, 8));
  keepWhole(&prefix);
  return _mm_xor_si128(prefix, word);
}

KQ_AES_INLINE __m128i encryptRounds(const uint32_t roundKeys[44], __m128i b) {
  for (int r = 1; r < 10; ++r) b = _mm_aesenc_si128(b, roundKey(roundKeys, r));
  return b;
}

KQ_AES_INLINE __m128i decrypt(const uint32_t roundKeys[44], __m128i b) {
  b = _mm_xor_si128(b, roundKey(roundKeys, 0));
  for (int r = 1; r < 10; ++r) b = _mm_aesdec_si128(b, roundKey(roundKeys, r));
  return _mm_aesdeclast_si128(b, roundKey(roundKeys, 10));
}

KQ_AES_INLINE __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
KQ_AES_INLINE void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

// Each round key goes to the context as soon as it is made.
KQ_AES_FN void aesHardwareExpandKey(const uint8_t key[16], uint32_t roundKeys[44]) {
  __m128i k = load(key);
  storeRoundKey(roundKeys, 0, k);
  int rcon = 1;
  for (int r = 1; r <= 10; ++r) {
    k = expandStep(k, rcon);
    storeRoundKey(roundKeys, r, k);
    rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11B);
  }
  clearVectorRegisters<128>();
}

// In place: round keys r and 10 - r are both read before either is written.
KQ_AES_FN void aesHardwareInvertSchedule(uint32_t roundKeys[44]) {
  for (int r = 0; r < 5; ++r) {
    const __m128i low = roundKey(roundKeys, r);
    const __m128i high = roundKey(roundKeys, 10 - r);
    storeRoundKey(roundKeys, r, r == 0 ? high : _mm_aesimc_si128(high));
    storeRoundKey(roundKeys, 10 - r, r == 0 ? low : _mm_aesimc_si128(low));
  }
  storeRoundKey(roundKeys, 5, _mm_aesimc_si128(roundKey(roundKeys, 5)));
  clearVectorRegisters<128>();
}

KQ_AES_FN void aesHardwareEncryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  const __m128i b = encryptRounds(roundKeys, _mm_xor_si128(load(input), roundKey(roundKeys, 0)));
  store(output, _mm_aesenclast_si128(b, roundKey(roundKeys, 10)));
  clearVectorRegisters<128>();
}

KQ_AES_FN void aesHardwareDecryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  store(output, decrypt(roundKeys, load(input)));
  clearVectorRegisters<128>();
}

// Each block waits on the one before: the chain is the ten rounds alone. The last round's key
// carries the next block's plaintext and the first round key (k10 ^ k0 ^ p), so AESENCLAST
// gives the next block's input whole, and the ciphertext comes off it beside the chain.
KQ_AES_FN void aesHardwareCbcEncrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                     uint8_t* output, size_t blocks) {
  if (blocks == 0) return;
  __m128i x = _mm_xor_si128(_mm_xor_si128(load(chain), roundKey(roundKeys, 0)), load(input));
  for (size_t k = 0; k + 1 < blocks; ++k) {
    x = encryptRounds(roundKeys, x);
    const __m128i next = _mm_xor_si128(load(input + 16 * (k + 1)), roundKey(roundKeys, 0));
    x = _mm_aesenclast_si128(x, _mm_xor_si128(next, roundKey(roundKeys, 10)));
    store(output + 16 * k, _mm_xor_si128(x, next));
  }
  x = _mm_aesenclast_si128(encryptRounds(roundKeys, x), roundKey(roundKeys, 10));
  store(output + 16 * (blocks - 1), x);
  store(chain, x);
  clearVectorRegisters<128>();
}

// Blocks in flight: the decryptions are independent, only the XOR needs the previous
// ciphertext. Eight on x86-64; four on 32-bit, whose eight registers would otherwise spill
// intermediate states (as good as the key, with a known block) into the frame. The previous
// ciphertexts are read again from the input, last block first, so that in place none has been
// overwritten yet, and the batch's states, a round key and the chain are all that is live.
#if defined(__x86_64__)
constexpr size_t CBC_DECRYPT_BATCH = 8;
#else
constexpr size_t CBC_DECRYPT_BATCH = 4;
#endif

KQ_AES_FN void aesHardwareCbcDecrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                     uint8_t* output, size_t blocks) {
  constexpr size_t N = CBC_DECRYPT_BATCH;
  __m128i q = load(chain);
  size_t k = 0;
  for (; blocks - k >= N; k += N) {
    __m128i b[N];
    const __m128i first = roundKey(roundKeys, 0);
    #pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm_xor_si128(load(input + 16 * (k + j)), first);
    for (int r = 1; r < 10; ++r) {
      const __m128i key = roundKey(roundKeys, r);
      #pragma GCC unroll 8
      for (size_t j = 0; j < N; ++j) b[j] = _mm_aesdec_si128(b[j], key);
    }
    const __m128i last = roundKey(roundKeys, 10);
    #pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm_aesdeclast_si128(b[j], last);
    const __m128i next = load(input + 16 * (k + N - 1));
    #pragma GCC unroll 8
    for (size_t j = N - 1; j > 0; --j) {
      store(output + 16 * (k + j), _mm_xor_si128(b[j], load(input + 16 * (k + j - 1))));
    }
    store(output + 16 * k, _mm_xor_si128(b[0], q));
    q = next;
  }
  for (; k < blocks; ++k) {
    const __m128i c = load(input + 16 * k);
    store(output + 16 * k, _mm_xor_si128(decrypt(roundKeys, c), q));
    q = c;
  }
  store(chain, q);
  clearVectorRegisters<128>();
}

// The feedback is carried XORed with the first round key (the last round adds k10 ^ k0), so
// the chain from block to block is the ten rounds alone.
KQ_AES_FN void aesHardwareOfbBlocks(const uint32_t roundKeys[44], uint8_t feedback[16], const uint8_t* input,
                                    uint8_t* output, size_t blocks) {
  if (blocks == 0) return;
  __m128i x = _mm_xor_si128(load(feedback), roundKey(roundKeys, 0));
  for (size_t k = 0; k < blocks; ++k) {
    x = encryptRounds(roundKeys, x);
    x = _mm_aesenclast_si128(x, _mm_xor_si128(roundKey(roundKeys, 10), roundKey(roundKeys, 0)));
    store(output + 16 * k, _mm_xor_si128(load(input + 16 * k), _mm_xor_si128(x, roundKey(roundKeys, 0))));
  }
  store(feedback, _mm_xor_si128(x, roundKey(roundKeys, 0)));
  clearVectorRegisters<128>();
}

namespace {

constexpr AesImplementation HARDWARE =
    aesNiTable("hardware", aesHardwareCbcDecrypt, cbcDecryptThenCheck<aesHardwareCbcDecrypt>);

}  // namespace

const AesImplementation* aesHardware() { return cryptoPathsOfProcessor().aes ? &HARDWARE : nullptr; }

#else

const AesImplementation* aesHardware() { return nullptr; }

#endif
