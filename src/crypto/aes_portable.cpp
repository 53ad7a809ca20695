// Bitsliced AES-128. Four blocks travel together in eight 64-bit bit planes: bit 16b + k of
// plane i is bit i of byte k of block b (k = 4 * column + row, the byte order of the block).
// SubBytes is the AND/XOR circuit of Boyar and Peralta over the planes; ShiftRows and
// MixColumns are fixed shifts and masks. Nothing here branches on or indexes by key or data.
// Where the processor has no AES instructions, and when KQ_CRYPTO_PATH forces it.
#include <cstring>

#include "crypto/aes_implementation.h"
#include "crypto/wipe.h"

namespace {

// The round keys of one schedule as bit planes: 11 round keys, 8 planes each (bit i of every
// byte in plane i), repeated for the four blocks of a batch. Key material.
struct AesSlicedKeys {
  uint64_t planes[11][8];
};

using Planes = uint64_t[8];

// Per 16-bit group: the bits of row r (one per column) and the column-shift masks.
constexpr uint64_t rep(uint64_t v16) { return v16 * 0x0001000100010001ULL; }

inline uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 8x8 bit-matrix transpose: bit 8r + c moves to 8c + r (its own inverse).
inline uint64_t transpose8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x ^= t ^ (t << 28);
  return x;
}

void loadPlanes(const uint8_t* in, size_t blocks, Planes q) {
  for (int i = 0; i < 8; ++i) q[i] = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const uint64_t lo = transpose8(load64(in + 16 * b));
    const uint64_t hi = transpose8(load64(in + 16 * b + 8));
    for (int i = 0; i < 8; ++i) {
      q[i] |= (((lo >> (8 * i)) & 0xFF) | (((hi >> (8 * i)) & 0xFF) << 8)) << (16 * b);
    }
  }
}

void storePlanes(const Planes q, size_t blocks, uint8_t* out) {
  for (size_t b = 0; b < blocks; ++b) {
    uint64_t lo = 0, hi = 0;
    for (int i = 0; i < 8; ++i) {
      lo |= ((q[i] >> (16 * b)) & 0xFF) << (8 * i);
      hi |= ((q[i] >> (16 * b + 8)) & 0xFF) << (8 * i);
    }
    store64(out + 16 * b, transpose8(lo));
    store64(out + 16 * b + 8, transpose8(hi));
  }
}

// SubBytes on all 64 bytes at once (Boyar-Peralta, 113 gates). q[0] holds the low bits.
void subBytes(Planes q) {
  const uint64_t x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

  // Top linear transformation.
  const uint64_t y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5;
  const uint64_t t0 = x1 ^ x2, y1 = t0 ^ x7, y4 = y1 ^ x3, y12 = y13 ^ y14;
  const uint64_t y2 = y1 ^ x0, y5 = y1 ^ x6, y3 = y5 ^ y8, t1 = x4 ^ y12;
  const uint64_t y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7, y10 = y15 ^ t0;
  const uint64_t y11 = y20 ^ y9, y7 = x7 ^ y11, y17 = y10 ^ y11, y19 = y10 ^ y8;
  const uint64_t y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

  // Non-linear middle: inversion in GF(2^8) over the tower field.
  const uint64_t t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7;
  const uint64_t t6 = t5 ^ t2, t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7;
  const uint64_t t10 = y2 & y7, t11 = t10 ^ t7, t12 = y9 & y11, t13 = y14 & y17;
  const uint64_t t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12, t17 = t4 ^ t14;
  const uint64_t t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16, t21 = t17 ^ y20;
  const uint64_t t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;

  const uint64_t t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27;
  const uint64_t t29 = t28 ^ t22, t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30;
  const uint64_t t33 = t32 ^ t24, t34 = t23 ^ t33, t35 = t27 ^ t33, t36 = t24 & t35;
  const uint64_t t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38, t40 = t25 ^ t39;

  const uint64_t t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37, t45 = t42 ^ t41;
  const uint64_t z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16;
  const uint64_t z4 = t40 & y1, z5 = t29 & y7, z6 = t42 & y11, z7 = t45 & y17;
  const uint64_t z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3, z11 = t33 & y4;
  const uint64_t z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9;
  const uint64_t z16 = t45 & y14, z17 = t41 & y8;

  // Bottom linear transformation, with the affine constant folded in (the inversions).
  const uint64_t t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10;
  const uint64_t t50 = z2 ^ z12, t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3;
  const uint64_t t54 = z6 ^ z7, t55 = z16 ^ z17, t56 = z12 ^ t48, t57 = t50 ^ t53;
  const uint64_t t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57, t61 = z14 ^ t57;
  const uint64_t t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62;
  const uint64_t t66 = z1 ^ t63, s0 = t59 ^ t63, s6 = t56 ^ ~t62, s7 = t48 ^ ~t60;
  const uint64_t t67 = t64 ^ t65, s3 = t53 ^ t66, s4 = t51 ^ t66, s5 = t47 ^ t65;
  const uint64_t s1 = t64 ^ ~s3, s2 = t55 ^ ~t67;

  q[7] = s0;
  q[6] = s1;
  q[5] = s2;
  q[4] = s3;
  q[3] = s4;
  q[2] = s5;
  q[1] = s6;
  q[0] = s7;
}

// The inverse of the S-box's affine map: x_i = y_(i+2) ^ y_(i+5) ^ y_(i+7) ^ (bit i of 0x05).
void inverseAffine(Planes q) {
  const uint64_t q0 = ~q[0], q1 = ~q[1], q2 = q[2], q3 = q[3], q4 = q[4], q5 = ~q[5], q6 = ~q[6], q7 = q[7];
  q[7] = q1 ^ q4 ^ q6;
  q[6] = q0 ^ q3 ^ q5;
  q[5] = q7 ^ q2 ^ q4;
  q[4] = q6 ^ q1 ^ q3;
  q[3] = q5 ^ q0 ^ q2;
  q[2] = q4 ^ q7 ^ q1;
  q[1] = q3 ^ q6 ^ q0;
  q[0] = q2 ^ q5 ^ q7;
}

// InvSubBytes(y) = inverse(A^-1(y)), and inverse(z) = A^-1(SubBytes(z)).
void invSubBytes(Planes q) {
  inverseAffine(q);
  subBytes(q);
  inverseAffine(q);
}

// Row r of column c sits at bit 4c + r of each 16-bit group.
void shiftRows(Planes q) {
  for (int i = 0; i < 8; ++i) {
    const uint64_t x = q[i];
    q[i] = (x & rep(0x1111)) | ((x >> 4) & rep(0x0222)) | ((x << 12) & rep(0x2000)) | ((x >> 8) & rep(0x0044)) |
           ((x << 8) & rep(0x4400)) | ((x >> 12) & rep(0x0008)) | ((x << 4) & rep(0x8880));
  }
}

void invShiftRows(Planes q) {
  for (int i = 0; i < 8; ++i) {
    const uint64_t x = q[i];
    q[i] = (x & rep(0x1111)) | ((x << 4) & rep(0x2220)) | ((x >> 12) & rep(0x0002)) | ((x >> 8) & rep(0x0044)) |
           ((x << 8) & rep(0x4400)) | ((x << 12) & rep(0x8000)) | ((x >> 4) & rep(0x0888));
  }
}

// Row r takes the value of row r + 1 (r + 2) of the same column.
inline uint64_t rotRows1(uint64_t x) { return ((x >> 1) & rep(0x7777)) | ((x << 3) & rep(0x8888)); }
inline uint64_t rotRows2(uint64_t x) { return ((x >> 2) & rep(0x3333)) | ((x << 2) & rep(0xCCCC)); }

// Multiplication by x in GF(2^8) (modulus 0x11B) works plane-wise: plane i of 2a is plane
// i - 1 of a, with a's top plane folded into planes 0, 1, 3 and 4.
//
// MixColumns: out_r = 2 a_r ^ 3 a_(r+1) ^ a_(r+2) ^ a_(r+3) = 2 t_r ^ a_(r+1) ^ t_(r+2), with
// t = a ^ a_(r+1). Written out plane by plane, so that everything stays in registers.
inline void mixColumns(Planes q) {
  const uint64_t r0 = rotRows1(q[0]), r1 = rotRows1(q[1]), r2 = rotRows1(q[2]), r3 = rotRows1(q[3]);
  const uint64_t r4 = rotRows1(q[4]), r5 = rotRows1(q[5]), r6 = rotRows1(q[6]), r7 = rotRows1(q[7]);
  const uint64_t t0 = q[0] ^ r0, t1 = q[1] ^ r1, t2 = q[2] ^ r2, t3 = q[3] ^ r3;
  const uint64_t t4 = q[4] ^ r4, t5 = q[5] ^ r5, t6 = q[6] ^ r6, t7 = q[7] ^ r7;
  q[0] = t7 ^ r0 ^ rotRows2(t0);
  q[1] = t0 ^ t7 ^ r1 ^ rotRows2(t1);
  q[2] = t1 ^ r2 ^ rotRows2(t2);
  q[3] = t2 ^ t7 ^ r3 ^ rotRows2(t3);
  q[4] = t3 ^ t7 ^ r4 ^ rotRows2(t4);
  q[5] = t4 ^ r5 ^ rotRows2(t5);
  q[6] = t5 ^ r6 ^ rotRows2(t6);
  q[7] = t6 ^ r7 ^ rotRows2(t7);
}

// InvMixColumns = MixColumns after adding 4 (a_r ^ a_(r+2)) to every row; 4u written out.
inline void invMixColumns(Planes q) {
  uint64_t u[8];
  for (int i = 0; i < 8; ++i) u[i] = q[i] ^ rotRows2(q[i]);
  q[0] ^= u[6];
  q[1] ^= u[6] ^ u[7];
  q[2] ^= u[0] ^ u[7];
  q[3] ^= u[1] ^ u[6];
  q[4] ^= u[2] ^ u[6] ^ u[7];
  q[5] ^= u[3] ^ u[7];
  q[6] ^= u[4];
  q[7] ^= u[5];
  mixColumns(q);
}

inline void addRoundKey(Planes q, const uint64_t k[8]) {
  for (int i = 0; i < 8; ++i) q[i] ^= k[i];
}

inline uint8_t xtimeByte(uint8_t b) {
  // The reduction is masked in, never branched on.
  return static_cast<uint8_t>((b << 1) ^ (0x1B & (0u - (b >> 7))));
}

// a times b in GF(2^8) for a small public constant b.
uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int bit = 0; bit < 4; ++bit) {
    if ((b >> bit) & 1) r = static_cast<uint8_t>(r ^ a);
    a = xtimeByte(a);
  }
  return r;
}

uint32_t invMixColumnWord(uint32_t w) {
  const uint8_t a[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                        static_cast<uint8_t>(w)};
  uint32_t out = 0;
  for (int r = 0; r < 4; ++r) {
    const uint8_t v = static_cast<uint8_t>(gmul(a[r], 14) ^ gmul(a[(r + 1) % 4], 11) ^ gmul(a[(r + 2) % 4], 13) ^
                                           gmul(a[(r + 3) % 4], 9));
    out = (out << 8) | v;
  }
  return out;
}

// SubWord(RotWord(t)) through the bitsliced S-box.
uint32_t subRotWord(uint32_t t) {
  uint8_t bytes[16] = {static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t),
                       static_cast<uint8_t>(t >> 24)};
  uint64_t q[8];
  loadPlanes(bytes, 1, q);
  subBytes(q);
  storePlanes(q, 1, bytes);
  const uint32_t out = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  secureWipe(bytes, sizeof bytes);
  secureWipe(q, sizeof q);
  return out;
}

// FIPS-197 key expansion (first schedule byte most significant).
void expandKey(const uint8_t key[16], uint32_t roundKeys[44]) {
  for (int i = 0; i < 4; ++i) {
    roundKeys[i] = (uint32_t{key[4 * i]} << 24) | (uint32_t{key[4 * i + 1]} << 16) | (uint32_t{key[4 * i + 2]} << 8) |
                   key[4 * i + 3];
  }
  uint32_t rcon = 0x01;
  for (int i = 4; i < 44; ++i) {
    uint32_t t = roundKeys[i - 1];
    if (i % 4 == 0) {
      t = subRotWord(t) ^ (rcon << 24);
      rcon = xtimeByte(static_cast<uint8_t>(rcon));
    }
    roundKeys[i] = roundKeys[i - 4] ^ t;
  }
  clearBaselineVectorRegisters();
}

// Round keys reversed, InvMixColumns applied to rounds 1 to 9.
void invertSchedule(uint32_t roundKeys[44]) {
  for (int r = 0; r < 5; ++r) {
    for (int j = 0; j < 4; ++j) {
      const uint32_t t = roundKeys[4 * r + j];
      roundKeys[4 * r + j] = roundKeys[4 * (10 - r) + j];
      roundKeys[4 * (10 - r) + j] = t;
    }
  }
  for (int i = 4; i < 40; ++i) roundKeys[i] = invMixColumnWord(roundKeys[i]);
  clearBaselineVectorRegisters();
}

void sliceKeys(const uint32_t roundKeys[44], AesSlicedKeys* keys) {
  uint8_t bytes[16];
  for (int r = 0; r < 11; ++r) {
    for (int k = 0; k < 16; ++k) bytes[k] = static_cast<uint8_t>(roundKeys[4 * r + k / 4] >> (24 - 8 * (k % 4)));
    uint64_t* q = keys->planes[r];
    loadPlanes(bytes, 1, q);
    for (int i = 0; i < 8; ++i) q[i] = rep(q[i] & 0xFFFF);
  }
  secureWipe(bytes, sizeof bytes);
}

// Up to four blocks per batch; the cipher or the equivalent inverse cipher.
template <bool DECRYPT>
void cryptBlocks(const AesSlicedKeys* keys, const uint8_t* input, uint8_t* output, size_t blocks) {
  for (size_t done = 0; done < blocks;) {
    const size_t n = blocks - done < 4 ? blocks - done : 4;
    uint64_t q[8];
    loadPlanes(input + 16 * done, n, q);
    addRoundKey(q, keys->planes[0]);
    for (int r = 1; r < 10; ++r) {
      if (DECRYPT) {
        invSubBytes(q);
        invShiftRows(q);
        invMixColumns(q);
      } else {
        subBytes(q);
        shiftRows(q);
        mixColumns(q);
      }
      addRoundKey(q, keys->planes[r]);
    }
    if (DECRYPT) {
      invSubBytes(q);
      invShiftRows(q);
    } else {
      subBytes(q);
      shiftRows(q);
    }
    addRoundKey(q, keys->planes[10]);
    storePlanes(q, n, output + 16 * done);
    done += n;
  }
}

// The portable code wants the schedule as bit planes: made per call, cleared after it.
struct SlicedKeys {
  AesSlicedKeys keys;
  explicit SlicedKeys(const uint32_t roundKeys[44]) { sliceKeys(roundKeys, &keys); }
  // The functions' last step: the vector registers the compiler used for the schedule go too.
  ~SlicedKeys() {
    secureWipe(&keys, sizeof keys);
    clearBaselineVectorRegisters();
  }
  SlicedKeys(const SlicedKeys&) = delete;
  SlicedKeys& operator=(const SlicedKeys&) = delete;
};

inline void xor16(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

void encryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  const SlicedKeys sliced(roundKeys);
  cryptBlocks<false>(&sliced.keys, input, output, 1);
}

void decryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output) {
  const SlicedKeys sliced(roundKeys);
  cryptBlocks<true>(&sliced.keys, input, output, 1);
}

void cbcEncrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                size_t blocks) {
  if (blocks == 0) return;
  const SlicedKeys sliced(roundKeys);
  uint8_t x[16];
  for (size_t k = 0; k < blocks; ++k) {
    xor16(x, input + 16 * k, chain);
    cryptBlocks<false>(&sliced.keys, x, chain, 1);
    std::memcpy(output + 16 * k, chain, 16);
  }
  secureWipe(x, sizeof x);
}

// Four blocks at a time, the bitsliced width; the ciphertext is copied aside first, so that
// in place works.
void cbcDecrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                size_t blocks) {
  if (blocks == 0) return;
  const SlicedKeys sliced(roundKeys);
  uint8_t c[64], d[64];
  for (size_t k = 0; k < blocks;) {
    const size_t n = blocks - k < 4 ? blocks - k : 4;
    std::memcpy(c, input + 16 * k, 16 * n);
    cryptBlocks<true>(&sliced.keys, c, d, n);
    xor16(output + 16 * k, d, chain);
    for (size_t j = 1; j < n; ++j) xor16(output + 16 * (k + j), d + 16 * j, c + 16 * (j - 1));
    std::memcpy(chain, c + 16 * (n - 1), 16);
    k += n;
  }
  secureWipe(d, sizeof d);
}

void ofbBlocks(const uint32_t roundKeys[44], uint8_t feedback[16], const uint8_t* input, uint8_t* output,
               size_t blocks) {
  if (blocks == 0) return;
  const SlicedKeys sliced(roundKeys);
  for (size_t k = 0; k < blocks; ++k) {
    cryptBlocks<false>(&sliced.keys, feedback, feedback, 1);
    xor16(output + 16 * k, input + 16 * k, feedback);
  }
}

constexpr AesImplementation PORTABLE = {
    .name = "portable",
    .expandKey = expandKey,
    .invertSchedule = invertSchedule,
    .encryptBlock = encryptBlock,
    .decryptBlock = decryptBlock,
    .cbcEncrypt = cbcEncrypt,
    .cbcDecrypt = cbcDecrypt,
    .ofbBlocks = ofbBlocks,
    .cbcDecryptChecked = cbcDecryptThenCheck<cbcDecrypt>,
};

}  // namespace

const AesImplementation* aesPortable() { return &PORTABLE; }
