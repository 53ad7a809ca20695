// AES-128 key schedules and single blocks (FIPS-197), with the T-table formulation: every
// round column is four table lookups and XORs. Not constant-time (see aes.h).
#include "crypto/aes.h"

#include "crypto/aes_tables.h"

#include <cstring>

namespace {

const auto& TE = AES_TABLES.te;
const auto& TD = AES_TABLES.td;
const auto& INV_SBOX = AES_TABLES.invSbox;

inline uint32_t loadWord(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void storeWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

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
  for (int i = 0; i < 4; ++i) w[i] = loadWord(key + 4 * i);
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

void aesEncryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context) {
  const uint32_t* rk = context->roundKeys;
  uint32_t s0 = loadWord(input) ^ rk[0];
  uint32_t s1 = loadWord(input + 4) ^ rk[1];
  uint32_t s2 = loadWord(input + 8) ^ rk[2];
  uint32_t s3 = loadWord(input + 12) ^ rk[3];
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
  const uint32_t o0 = (TE[2][b0(s0)] & 0xFF000000) ^ (TE[3][b1(s1)] & 0x00FF0000) ^ (TE[0][b2(s2)] & 0x0000FF00) ^
                      (TE[1][b3(s3)] & 0x000000FF) ^ rk[0];
  const uint32_t o1 = (TE[2][b0(s1)] & 0xFF000000) ^ (TE[3][b1(s2)] & 0x00FF0000) ^ (TE[0][b2(s3)] & 0x0000FF00) ^
                      (TE[1][b3(s0)] & 0x000000FF) ^ rk[1];
  const uint32_t o2 = (TE[2][b0(s2)] & 0xFF000000) ^ (TE[3][b1(s3)] & 0x00FF0000) ^ (TE[0][b2(s0)] & 0x0000FF00) ^
                      (TE[1][b3(s1)] & 0x000000FF) ^ rk[2];
  const uint32_t o3 = (TE[2][b0(s3)] & 0xFF000000) ^ (TE[3][b1(s0)] & 0x00FF0000) ^ (TE[0][b2(s1)] & 0x0000FF00) ^
                      (TE[1][b3(s2)] & 0x000000FF) ^ rk[3];
  storeWord(output, o0);
  storeWord(output + 4, o1);
  storeWord(output + 8, o2);
  storeWord(output + 12, o3);
}

void aesDecryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context) {
  const uint32_t* rk = context->roundKeys;
  uint32_t s0 = loadWord(input) ^ rk[0];
  uint32_t s1 = loadWord(input + 4) ^ rk[1];
  uint32_t s2 = loadWord(input + 8) ^ rk[2];
  uint32_t s3 = loadWord(input + 12) ^ rk[3];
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
  const uint32_t o0 = (uint32_t{INV_SBOX[b0(s0)]} << 24) ^ (uint32_t{INV_SBOX[b1(s3)]} << 16) ^
                      (uint32_t{INV_SBOX[b2(s2)]} << 8) ^ uint32_t{INV_SBOX[b3(s1)]} ^ rk[0];
  const uint32_t o1 = (uint32_t{INV_SBOX[b0(s1)]} << 24) ^ (uint32_t{INV_SBOX[b1(s0)]} << 16) ^
                      (uint32_t{INV_SBOX[b2(s3)]} << 8) ^ uint32_t{INV_SBOX[b3(s2)]} ^ rk[1];
  const uint32_t o2 = (uint32_t{INV_SBOX[b0(s2)]} << 24) ^ (uint32_t{INV_SBOX[b1(s1)]} << 16) ^
                      (uint32_t{INV_SBOX[b2(s0)]} << 8) ^ uint32_t{INV_SBOX[b3(s3)]} ^ rk[2];
  const uint32_t o3 = (uint32_t{INV_SBOX[b0(s3)]} << 24) ^ (uint32_t{INV_SBOX[b1(s2)]} << 16) ^
                      (uint32_t{INV_SBOX[b2(s1)]} << 8) ^ uint32_t{INV_SBOX[b3(s0)]} ^ rk[3];
  storeWord(output, o0);
  storeWord(output + 4, o1);
  storeWord(output + 8, o2);
  storeWord(output + 12, o3);
}
