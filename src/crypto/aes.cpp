// AES-128 key schedules and single blocks (FIPS-197), with the T-table formulation: every
// round column is four table lookups and XORs. Not constant-time (see aes.h).
#include "crypto/aes.h"

#include "crypto/aes_tables.h"
#include "crypto/aes_words.h"

#include <cstring>

#if defined(__GNUC__)
#define KQ_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KQ_ALWAYS_INLINE inline
#endif

namespace {

const auto& TE = AES_TABLES.te;
const auto& TD = AES_TABLES.td;
const auto& INV_SBOX = AES_TABLES.invSbox;

inline uint32_t b0(uint32_t w) { return w >> 24; }
inline uint32_t b1(uint32_t w) { return (w >> 16) & 0xFF; }
inline uint32_t b2(uint32_t w) { return (w >> 8) & 0xFF; }
inline uint32_t b3(uint32_t w) { return w & 0xFF; }

}  // namespace

int32_t aesSetEncryptKey(const uint8_t* key, AesContext* context) {
  if (key == nullptr || context == nullptr) return -1;
  std::memset(context->chain, 0, sizeof context->chain);
  context->streamPos = 0;
  uint32_t* w = context->roundKeys;
  for (int i = 0; i < 4; ++i) w[i] = aesLoadWord(key + 4 * i);
  for (int i = 4; i < 44; ++i) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      // SubWord(RotWord(t)) XOR Rcon
      t = (aesSbox(b1(t)) << 24) ^ (aesSbox(b2(t)) << 16) ^ (aesSbox(b3(t)) << 8) ^ aesSbox(b0(t)) ^
          AES_TABLES.rcon[i / 4 - 1];
    }
    w[i] = w[i - 4] ^ t;
  }
  return 0;
}

int32_t aesSetDecryptKey(const uint8_t* key, AesContext* context) {
  const int32_t result = aesSetEncryptKey(key, context);
  if (result < 0) return result;
  uint32_t* w = context->roundKeys;
  // The equivalent inverse cipher runs the round keys backwards...
  for (int r = 0; r < 5; ++r) {
    for (int j = 0; j < 4; ++j) {
      const uint32_t t = w[4 * r + j];
      w[4 * r + j] = w[4 * (10 - r) + j];
      w[4 * (10 - r) + j] = t;
    }
  }
  // ...with InvMixColumns applied to the inner ones. The decryption tables include the
  // inverse S-box, which the S-box lookup cancels.
  for (int i = 4; i < 40; ++i) {
    const uint32_t t = w[i];
    w[i] = TD[0][aesSbox(b0(t))] ^ TD[1][aesSbox(b1(t))] ^ TD[2][aesSbox(b2(t))] ^ TD[3][aesSbox(b3(t))];
  }
  return 0;
}

namespace {

// Inlined into both callers: a call from the block function costs about a fifth of its speed.
KQ_ALWAYS_INLINE void encryptWords(uint32_t state[4], const AesContext* context) {
  // Locals, not `state`: stores through that pointer could alias the round keys and would
  // force a reload of them in every round.
  const uint32_t* rk = context->roundKeys;
  uint32_t s0 = state[0] ^ rk[0];
  uint32_t s1 = state[1] ^ rk[1];
  uint32_t s2 = state[2] ^ rk[2];
  uint32_t s3 = state[3] ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    const uint32_t t0 = TE[0][b0(s0)] ^ TE[1][b1(s1)] ^ TE[2][b2(s2)] ^ TE[3][b3(s3)] ^ rk[0];
    const uint32_t t1 = TE[0][b0(s1)] ^ TE[1][b1(s2)] ^ TE[2][b2(s3)] ^ TE[3][b3(s0)] ^ rk[1];
    const uint32_t t2 = TE[0][b0(s2)] ^ TE[1][b1(s3)] ^ TE[2][b2(s0)] ^ TE[3][b3(s1)] ^ rk[2];
    const uint32_t t3 = TE[0][b0(s3)] ^ TE[1][b1(s0)] ^ TE[2][b2(s1)] ^ TE[3][b3(s2)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // Last round: SubBytes and ShiftRows only, the S-box taken from the table bytes that hold it.
  state[0] = (TE[2][b0(s0)] & 0xFF000000) ^ (TE[3][b1(s1)] & 0x00FF0000) ^ (TE[0][b2(s2)] & 0x0000FF00) ^
             (TE[1][b3(s3)] & 0x000000FF) ^ rk[0];
  state[1] = (TE[2][b0(s1)] & 0xFF000000) ^ (TE[3][b1(s2)] & 0x00FF0000) ^ (TE[0][b2(s3)] & 0x0000FF00) ^
             (TE[1][b3(s0)] & 0x000000FF) ^ rk[1];
  state[2] = (TE[2][b0(s2)] & 0xFF000000) ^ (TE[3][b1(s3)] & 0x00FF0000) ^ (TE[0][b2(s0)] & 0x0000FF00) ^
             (TE[1][b3(s1)] & 0x000000FF) ^ rk[2];
  state[3] = (TE[2][b0(s3)] & 0xFF000000) ^ (TE[3][b1(s0)] & 0x00FF0000) ^ (TE[0][b2(s1)] & 0x0000FF00) ^
             (TE[1][b3(s2)] & 0x000000FF) ^ rk[3];
}

}  // namespace

void aesEncryptWords(uint32_t state[4], const AesContext* context) { encryptWords(state, context); }

void aesEncryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context) {
  uint32_t s[4];
  aesLoadBlock(input, s);  // the whole input is read before any output byte is written
  encryptWords(s, context);
  aesStoreBlock(output, s);
}

void aesDecryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context) {
  const uint32_t* rk = context->roundKeys;
  uint32_t s0 = aesLoadWord(input) ^ rk[0];
  uint32_t s1 = aesLoadWord(input + 4) ^ rk[1];
  uint32_t s2 = aesLoadWord(input + 8) ^ rk[2];
  uint32_t s3 = aesLoadWord(input + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    const uint32_t t0 = TD[0][b0(s0)] ^ TD[1][b1(s3)] ^ TD[2][b2(s2)] ^ TD[3][b3(s1)] ^ rk[0];
    const uint32_t t1 = TD[0][b0(s1)] ^ TD[1][b1(s0)] ^ TD[2][b2(s3)] ^ TD[3][b3(s2)] ^ rk[1];
    const uint32_t t2 = TD[0][b0(s2)] ^ TD[1][b1(s1)] ^ TD[2][b2(s0)] ^ TD[3][b3(s3)] ^ rk[2];
    const uint32_t t3 = TD[0][b0(s3)] ^ TD[1][b1(s2)] ^ TD[2][b2(s1)] ^ TD[3][b3(s0)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // Last round: InvSubBytes and InvShiftRows only.
  const uint32_t o[4] = {
      (uint32_t{INV_SBOX[b0(s0)]} << 24) ^ (uint32_t{INV_SBOX[b1(s3)]} << 16) ^ (uint32_t{INV_SBOX[b2(s2)]} << 8) ^
          uint32_t{INV_SBOX[b3(s1)]} ^ rk[0],
      (uint32_t{INV_SBOX[b0(s1)]} << 24) ^ (uint32_t{INV_SBOX[b1(s0)]} << 16) ^ (uint32_t{INV_SBOX[b2(s3)]} << 8) ^
          uint32_t{INV_SBOX[b3(s2)]} ^ rk[1],
      (uint32_t{INV_SBOX[b0(s2)]} << 24) ^ (uint32_t{INV_SBOX[b1(s1)]} << 16) ^ (uint32_t{INV_SBOX[b2(s0)]} << 8) ^
          uint32_t{INV_SBOX[b3(s3)]} ^ rk[2],
      (uint32_t{INV_SBOX[b0(s3)]} << 24) ^ (uint32_t{INV_SBOX[b1(s2)]} << 16) ^ (uint32_t{INV_SBOX[b2(s1)]} << 8) ^
          uint32_t{INV_SBOX[b3(s0)]} ^ rk[3],
  };
  aesStoreBlock(output, o);
}
