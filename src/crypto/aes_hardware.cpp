// AES-NI, as the table of aes_implementation.h: null where the build or the processor has none.
#include "crypto/aes_hardware.h"

#include "crypto/aes_implementation.h"
#include "crypto/cpu_features.h"

#if defined(KQ_AES_HARDWARE)

#include <immintrin.h>

#define KQ_AES_FN __attribute__((target("aes,ssse3"))) KQ_REALIGN
#define KQ_AES_INLINE __attribute__((target("aes,ssse3"), always_inline)) inline

namespace {

// Swaps the bytes of each 32-bit word: memory order <-> the context's word form.
KQ_AES_INLINE __m128i wordSwap() { return _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3); }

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

struct Schedule {
  __m128i k[11];
};

KQ_AES_INLINE void loadSchedule(const uint32_t roundKeys[44], Schedule* s) {
  const __m128i swap = wordSwap();
  for (int r = 0; r < 11; ++r) {
    s->k[r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r)), swap);
  }
}

KQ_AES_INLINE void storeSchedule(const Schedule& s, uint32_t roundKeys[44]) {
  const __m128i swap = wordSwap();
  for (int r = 0; r < 11; ++r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(roundKeys + 4 * r), _mm_shuffle_epi8(s.k[r], swap));
  }
}

// One round of the key expansion. SubWord(RotWord(w3)) XOR Rcon comes from AESENCLAST on w3
// rotated and copied into all four columns: with equal columns ShiftRows changes nothing, and
// the round constant is the "round key". AESKEYGENASSIST would do the same, but takes two to
// three times as long on many processors, and the ten rounds wait on one another.
// The running XOR of the columns is made whole beside the AESENCLAST (the empty asm keeps the
// compiler from folding it into the chain), so only one XOR follows it: the rounds wait on a
// shuffle, an AESENCLAST and one XOR each.
KQ_AES_INLINE __m128i expandStep(__m128i key, int rcon) {
  const __m128i rotated =
      _mm_shuffle_epi8(key, _mm_set_epi8(12, 15, 14, 13, 12, 15, 14, 13, 12, 15, 14, 13, 12, 15, 14, 13));
  const __m128i word = _mm_aesenclast_si128(rotated, _mm_set1_epi32(rcon));
  __m128i prefix = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  prefix = _mm_xor_si128(prefix, _mm_slli_si128(prefix, 8));
  keepWhole(&prefix);
  return _mm_xor_si128(prefix, word);
}

KQ_AES_INLINE void expand(const uint8_t key[16], Schedule* s) {
  __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  s->k[0] = k;
  int rcon = 1;
  for (int r = 1; r <= 10; ++r) {
    s->k[r] = k = expandStep(k, rcon);
    rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11B);
  }
}

KQ_AES_INLINE __m128i encrypt(const Schedule& s, __m128i b) {
  b = _mm_xor_si128(b, s.k[0]);
  for (int r = 1; r < 10; ++r) b = _mm_aesenc_si128(b, s.k[r]);
  return _mm_aesenclast_si128(b, s.k[10]);
}

KQ_AES_INLINE __m128i decrypt(const Schedule& s, __m128i b) {
  b = _mm_xor_si128(b, s.k[0]);
  for (int r = 1; r < 10; ++r) b = _mm_aesdec_si128(b, s.k[r]);
  return _mm_aesdeclast_si128(b, s.k[10]);
}

KQ_AES_INLINE __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
KQ_AES_INLINE void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The schedule's copy in vector form is key material too, and so is every value the rounds
// made from it: the copy in the frame (where the compiler keeps it there, as the 32-bit build
// does: eight registers are too few) is cleared by volatile vector stores (plain ones may be
// dropped, or merged into a slow string store), the vector registers by zeroing idioms, which
// cost no execution at all. On 64-bit Windows xmm6 to xmm15 are the caller's, restored on return.
KQ_AES_INLINE void wipe(Schedule* s) {
  volatile __m128i* k = s->k;
  for (int r = 0; r < 11; ++r) k[r] = _mm_setzero_si128();
#if defined(__x86_64__) && !defined(_WIN32)
  __asm__ __volatile__(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15");
#elif defined(__x86_64__)
  __asm__ __volatile__(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5");
#else
  __asm__ __volatile__(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#endif
}

}  // namespace

KQ_AES_FN void aesHardwareExpandKey(const uint8_t key[16], uint32_t roundKeys[44]) {
  Schedule s;
  expand(key, &s);
  storeSchedule(s, roundKeys);
  wipe(&s);
}

KQ_AES_FN void aesHardwareInvertSchedule(uint32_t roundKeys[44]) {
  Schedule e, d;
  loadSchedule(roundKeys, &e);
  d.k[0] = e.k[10];
  for (int r = 1; r < 10; ++r) d.k[r] = _mm_aesimc_si128(e.k[10 - r]);
  d.k[10] = e.k[0];
  storeSchedule(d, roundKeys);
  wipe(&e);
  wipe(&d);
}

KQ_AES_FN void aesHardwareEncryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  Schedule s;
  loadSchedule(roundKeys, &s);
  store(output, encrypt(s, load(input)));
  wipe(&s);
}

KQ_AES_FN void aesHardwareDecryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  Schedule s;
  loadSchedule(roundKeys, &s);
  store(output, decrypt(s, load(input)));
  wipe(&s);
}

// Each block waits on the one before: the chain is the ten rounds alone. The last round's key
// carries the next block's plaintext and the first round key (k10 ^ k0 ^ p), so AESENCLAST
// gives the next block's input whole, and the ciphertext comes off it beside the chain.
KQ_AES_FN void aesHardwareCbcEncrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                     uint8_t* output, size_t blocks) {
  if (blocks == 0) return;
  Schedule s;
  loadSchedule(roundKeys, &s);
  const __m128i lastFirst = _mm_xor_si128(s.k[10], s.k[0]);
  __m128i x = _mm_xor_si128(_mm_xor_si128(load(chain), s.k[0]), load(input));
  for (size_t k = 0; k + 1 < blocks; ++k) {
    for (int r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, s.k[r]);
    const __m128i next = load(input + 16 * (k + 1));
    x = _mm_aesenclast_si128(x, _mm_xor_si128(next, lastFirst));
    store(output + 16 * k, _mm_xor_si128(_mm_xor_si128(x, next), s.k[0]));
  }
  for (int r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, s.k[r]);
  x = _mm_aesenclast_si128(x, s.k[10]);
  store(output + 16 * (blocks - 1), x);
  store(chain, x);
  wipe(&s);
}

// Eight blocks in flight: the decryptions are independent, only the XOR needs the previous
// ciphertext. Each batch is loaded whole before any of it is written, so in place works.
KQ_AES_FN void aesHardwareCbcDecrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                     uint8_t* output, size_t blocks) {
  Schedule s;
  loadSchedule(roundKeys, &s);
  __m128i q = load(chain);
  size_t k = 0;
  for (; blocks - k >= 8; k += 8) {
    __m128i c[8], b[8];
    for (int j = 0; j < 8; ++j) {
      c[j] = load(input + 16 * (k + j));
      b[j] = _mm_xor_si128(c[j], s.k[0]);
    }
    for (int r = 1; r < 10; ++r) {
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesdec_si128(b[j], s.k[r]);
    }
    for (int j = 0; j < 8; ++j) b[j] = _mm_aesdeclast_si128(b[j], s.k[10]);
    store(output + 16 * k, _mm_xor_si128(b[0], q));
    for (int j = 1; j < 8; ++j) store(output + 16 * (k + j), _mm_xor_si128(b[j], c[j - 1]));
    q = c[7];
  }
  for (; k < blocks; ++k) {
    const __m128i c = load(input + 16 * k);
    store(output + 16 * k, _mm_xor_si128(decrypt(s, c), q));
    q = c;
  }
  store(chain, q);
  wipe(&s);
}

// The feedback is carried XORed with the first round key (the last round adds k10 ^ k0), so
// the chain from block to block is the ten rounds alone.
KQ_AES_FN void aesHardwareOfbBlocks(const uint32_t roundKeys[44], uint8_t feedback[16], const uint8_t* input,
                                    uint8_t* output, size_t blocks) {
  if (blocks == 0) return;
  Schedule s;
  loadSchedule(roundKeys, &s);
  const __m128i lastFirst = _mm_xor_si128(s.k[10], s.k[0]);
  __m128i x = _mm_xor_si128(load(feedback), s.k[0]);
  for (size_t k = 0; k < blocks; ++k) {
    for (int r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, s.k[r]);
    x = _mm_aesenclast_si128(x, lastFirst);
    store(output + 16 * k, _mm_xor_si128(load(input + 16 * k), _mm_xor_si128(x, s.k[0])));
  }
  store(feedback, _mm_xor_si128(x, s.k[0]));
  wipe(&s);
}

namespace {

constexpr AesImplementation HARDWARE = {
    "hardware",
    aesHardwareExpandKey,
    aesHardwareInvertSchedule,
    aesHardwareEncryptBlock,
    aesHardwareDecryptBlock,
    aesHardwareCbcEncrypt,
    aesHardwareCbcDecrypt,
    aesHardwareOfbBlocks,
};

}  // namespace

const AesImplementation* aesHardware() { return cryptoPathsOfProcessor().aes ? &HARDWARE : nullptr; }

#else

const AesImplementation* aesHardware() { return nullptr; }

#endif
