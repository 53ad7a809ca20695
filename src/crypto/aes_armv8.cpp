// AES-128 on the ARMv8 Cryptography Extensions (AESE, AESMC, AESD, AESIMC), 64-bit ARM only:
// the table aesArmv8() gives (aes_implementation.h). AESE is AddRoundKey, ShiftRows and
// SubBytes in one (the round key comes first, unlike AES-NI), AESMC is MixColumns; AESD and
// AESIMC the inverses. So a round key is taken one step earlier than on x86, and the last one
// is a plain XOR. Each function carries its own target attribute, so the rest of the build
// stays baseline ARMv8-A. Constant-time: the instructions take the same time whatever the key
// and data, and the code around them has no branch or address that depends on either.
#include "crypto/aes_implementation.h"
#include "crypto/cpu_features.h"
#include "crypto/wipe.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#define KQ_ARMV8_FN __attribute__((target("+crypto")))
#define KQ_ARMV8_INLINE __attribute__((target("+crypto"), always_inline)) inline

namespace {

// Key material, as in the x86 code: the functions keep no copy of the schedule. Each round key
// is read from the context where it is used, by a volatile load the compiler can neither hoist
// out of a loop nor keep, and each one made goes to the context at once; what stays behind is
// in the vector registers, zeroed on the way out (clearVectorRegisters).
// The context's words hold the first schedule byte most significant: reversing the bytes of
// each word gives memory order, and back.
KQ_ARMV8_INLINE uint8x16_t roundKey(const uint32_t roundKeys[44], int r) {
  const uint32x4_t words = *reinterpret_cast<const volatile uint32x4_t*>(roundKeys + 4 * r);
  return vrev32q_u8(vreinterpretq_u8_u32(words));
}

KQ_ARMV8_INLINE void storeRoundKey(uint32_t roundKeys[44], int r, uint8x16_t k) {
  vst1q_u8(reinterpret_cast<uint8_t*>(roundKeys + 4 * r), vrev32q_u8(k));
}

// One round of the key expansion. SubWord(RotWord(w3)) comes from AESE with a zero key on w3
// rotated and copied into all four columns: with equal columns ShiftRows changes nothing.
KQ_ARMV8_INLINE uint8x16_t expandStep(uint8x16_t key, uint32_t rcon) {
  static constexpr uint8_t ROTATE_LAST_WORD[16] = {13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12};
  const uint8x16_t zero = vdupq_n_u8(0);
  const uint8x16_t rotated = vqtbl1q_u8(key, vld1q_u8(ROTATE_LAST_WORD));
  const uint8x16_t word = veorq_u8(vaeseq_u8(rotated, zero), vreinterpretq_u8_u32(vdupq_n_u32(rcon)));
  // Each word XORed with all the words before it: shifts by one, two and three words.
  key = veorq_u8(key, vextq_u8(zero, key, 12));
  key = veorq_u8(key, vextq_u8(zero, key, 8));
  return veorq_u8(key, word);
}

KQ_ARMV8_INLINE uint8x16_t encrypt(const uint32_t roundKeys[44], uint8x16_t b) {
  for (int r = 0; r < 9; ++r) b = vaesmcq_u8(vaeseq_u8(b, roundKey(roundKeys, r)));
  return veorq_u8(vaeseq_u8(b, roundKey(roundKeys, 9)), roundKey(roundKeys, 10));
}

KQ_ARMV8_INLINE uint8x16_t decrypt(const uint32_t roundKeys[44], uint8x16_t b) {
  for (int r = 0; r < 9; ++r) b = vaesimcq_u8(vaesdq_u8(b, roundKey(roundKeys, r)));
  return veorq_u8(vaesdq_u8(b, roundKey(roundKeys, 9)), roundKey(roundKeys, 10));
}

KQ_ARMV8_FN void aesArmv8ExpandKey(const uint8_t key[16], uint32_t roundKeys[44]) {
  uint8x16_t k = vld1q_u8(key);
  storeRoundKey(roundKeys, 0, k);
  uint32_t rcon = 1;
  for (int r = 1; r <= 10; ++r) {
    k = expandStep(k, rcon);
    storeRoundKey(roundKeys, r, k);
    rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11B);
  }
  clearVectorRegisters<128>();
}

// In place: round keys r and 10 - r are both read before either is written.
KQ_ARMV8_FN void aesArmv8InvertSchedule(uint32_t roundKeys[44]) {
  for (int r = 0; r < 5; ++r) {
    const uint8x16_t low = roundKey(roundKeys, r);
    const uint8x16_t high = roundKey(roundKeys, 10 - r);
    storeRoundKey(roundKeys, r, r == 0 ? high : vaesimcq_u8(high));
    storeRoundKey(roundKeys, 10 - r, r == 0 ? low : vaesimcq_u8(low));
  }
  storeRoundKey(roundKeys, 5, vaesimcq_u8(roundKey(roundKeys, 5)));
  clearVectorRegisters<128>();
}

KQ_ARMV8_FN void aesArmv8EncryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  vst1q_u8(output, encrypt(roundKeys, vld1q_u8(input)));
  clearVectorRegisters<128>();
}

KQ_ARMV8_FN void aesArmv8DecryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  vst1q_u8(output, decrypt(roundKeys, vld1q_u8(input)));
  clearVectorRegisters<128>();
}

KQ_ARMV8_FN void aesArmv8CbcEncrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                    uint8_t* output, size_t blocks) {
  uint8x16_t q = vld1q_u8(chain);
  for (size_t k = 0; k < blocks; ++k) {
    q = encrypt(roundKeys, veorq_u8(q, vld1q_u8(input + 16 * k)));
    vst1q_u8(output + 16 * k, q);
  }
  vst1q_u8(chain, q);
  clearVectorRegisters<128>();
}

// Four blocks in flight: the decryptions are independent, only the XOR needs the previous
// ciphertext. Each batch is loaded whole before any of it is written, so in place works.
KQ_ARMV8_FN void aesArmv8CbcDecrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input,
                                    uint8_t* output, size_t blocks) {
  uint8x16_t q = vld1q_u8(chain);
  size_t k = 0;
  for (; blocks - k >= 4; k += 4) {
    uint8x16_t c[4], b[4];
    #pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) b[j] = c[j] = vld1q_u8(input + 16 * (k + j));
    for (int r = 0; r < 9; ++r) {
      const uint8x16_t key = roundKey(roundKeys, r);
      #pragma GCC unroll 8
      for (int j = 0; j < 4; ++j) b[j] = vaesimcq_u8(vaesdq_u8(b[j], key));
    }
    const uint8x16_t k9 = roundKey(roundKeys, 9);
    const uint8x16_t k10 = roundKey(roundKeys, 10);
    #pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) b[j] = veorq_u8(vaesdq_u8(b[j], k9), k10);
    vst1q_u8(output + 16 * k, veorq_u8(b[0], q));
    #pragma GCC unroll 8
    for (int j = 1; j < 4; ++j) vst1q_u8(output + 16 * (k + j), veorq_u8(b[j], c[j - 1]));
    q = c[3];
  }
  for (; k < blocks; ++k) {
    const uint8x16_t c = vld1q_u8(input + 16 * k);
    vst1q_u8(output + 16 * k, veorq_u8(decrypt(roundKeys, c), q));
    q = c;
  }
  vst1q_u8(chain, q);
  clearVectorRegisters<128>();
}

KQ_ARMV8_FN void aesArmv8OfbBlocks(const uint32_t roundKeys[44], uint8_t feedback[16], const uint8_t* input,
                                   uint8_t* output, size_t blocks) {
  uint8x16_t f = vld1q_u8(feedback);
  for (size_t k = 0; k < blocks; ++k) {
    f = encrypt(roundKeys, f);
    vst1q_u8(output + 16 * k, veorq_u8(vld1q_u8(input + 16 * k), f));
  }
  vst1q_u8(feedback, f);
  clearVectorRegisters<128>();
}

constexpr AesImplementation ARMV8 = {
    .name = "armv8",
    .expandKey = aesArmv8ExpandKey,
    .invertSchedule = aesArmv8InvertSchedule,
    .encryptBlock = aesArmv8EncryptBlock,
    .decryptBlock = aesArmv8DecryptBlock,
    .cbcEncrypt = aesArmv8CbcEncrypt,
    .cbcDecrypt = aesArmv8CbcDecrypt,
    .ofbBlocks = aesArmv8OfbBlocks,
    .cbcDecryptChecked = cbcDecryptThenCheck<aesArmv8CbcDecrypt>,
};

}  // namespace

const AesImplementation* aesArmv8() { return cryptoPathsOfProcessor().aes ? &ARMV8 : nullptr; }

#else

const AesImplementation* aesArmv8() { return nullptr; }

#endif
