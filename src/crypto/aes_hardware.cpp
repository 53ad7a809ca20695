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
KQ_AES_INLINE __m128i expandStep(__m128i key, int rcon) {
  const __m128i rotated =
      _mm_shuffle_epi8(key, _mm_set_epi8(12, 15, 14, 13, 12, 15, 14, 13, 12, 15, 14, 13, 12, 15, 14, 13));
  const __m128i word = _mm_aesenclast_si128(rotated, _mm_set1_epi32(rcon));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 8));
  return _mm_xor_si128(key, word);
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

// The schedule's copy in vector form is key material too. Cleared by volatile vector stores:
// plain ones may be dropped, or merged into a slow string store.
KQ_AES_INLINE void wipe(Schedule* s) {
  volatile __m128i* k = s->k;
  for (int r = 0; r < 11; ++r) k[r] = _mm_setzero_si128();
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

KQ_AES_FN void aesHardwareCbcEncrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                     uint8_t* output, size_t blocks) {
  Schedule s;
  loadSchedule(roundKeys, &s);
  __m128i q = load(chain);
  for (size_t k = 0; k < blocks; ++k) {
    q = encrypt(s, _mm_xor_si128(q, load(input + 16 * k)));
    store(output + 16 * k, q);
  }
  store(chain, q);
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

KQ_AES_FN void aesHardwareOfbBlocks(const uint32_t roundKeys[44], uint8_t feedback[16], const uint8_t* input,
                                    uint8_t* output, size_t blocks) {
  Schedule s;
  loadSchedule(roundKeys, &s);
  __m128i f = load(feedback);
  for (size_t k = 0; k < blocks; ++k) {
    f = encrypt(s, f);
    store(output + 16 * k, _mm_xor_si128(load(input + 16 * k), f));
  }
  store(feedback, f);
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
