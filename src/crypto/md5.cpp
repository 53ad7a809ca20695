#include "crypto/md5.h"

#include <cstring>

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadLe(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void storeLe(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The auxiliary functions, F and G in the forms with one operation fewer.
inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

#define KQ_MD5_STEP(fn, a, b, c, d, x, s, t) \
  a += fn(b, c, d) + (x) + (t);              \
  a = rotl(a, s) + (b)

void transformOne(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int k = 0; k < 16; ++k) x[k] = loadLe(block + 4 * k);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  KQ_MD5_STEP(f, a, b, c, d, x[0], 7, 0xd76aa478);
  KQ_MD5_STEP(f, d, a, b, c, x[1], 12, 0xe8c7b756);
  KQ_MD5_STEP(f, c, d, a, b, x[2], 17, 0x242070db);
  KQ_MD5_STEP(f, b, c, d, a, x[3], 22, 0xc1bdceee);
  KQ_MD5_STEP(f, a, b, c, d, x[4], 7, 0xf57c0faf);
  KQ_MD5_STEP(f, d, a, b, c, x[5], 12, 0x4787c62a);
  KQ_MD5_STEP(f, c, d, a, b, x[6], 17, 0xa8304613);
  KQ_MD5_STEP(f, b, c, d, a, x[7], 22, 0xfd469501);
  KQ_MD5_STEP(f, a, b, c, d, x[8], 7, 0x698098d8);
  KQ_MD5_STEP(f, d, a, b, c, x[9], 12, 0x8b44f7af);
  KQ_MD5_STEP(f, c, d, a, b, x[10], 17, 0xffff5bb1);
  KQ_MD5_STEP(f, b, c, d, a, x[11], 22, 0x895cd7be);
  KQ_MD5_STEP(f, a, b, c, d, x[12], 7, 0x6b901122);
  KQ_MD5_STEP(f, d, a, b, c, x[13], 12, 0xfd987193);
  KQ_MD5_STEP(f, c, d, a, b, x[14], 17, 0xa679438e);
  KQ_MD5_STEP(f, b, c, d, a, x[15], 22, 0x49b40821);

  KQ_MD5_STEP(g, a, b, c, d, x[1], 5, 0xf61e2562);
  KQ_MD5_STEP(g, d, a, b, c, x[6], 9, 0xc040b340);
  KQ_MD5_STEP(g, c, d, a, b, x[11], 14, 0x265e5a51);
  KQ_MD5_STEP(g, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  KQ_MD5_STEP(g, a, b, c, d, x[5], 5, 0xd62f105d);
  KQ_MD5_STEP(g, d, a, b, c, x[10], 9, 0x02441453);
  KQ_MD5_STEP(g, c, d, a, b, x[15], 14, 0xd8a1e681);
  KQ_MD5_STEP(g, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  KQ_MD5_STEP(g, a, b, c, d, x[9], 5, 0x21e1cde6);
  KQ_MD5_STEP(g, d, a, b, c, x[14], 9, 0xc33707d6);
  KQ_MD5_STEP(g, c, d, a, b, x[3], 14, 0xf4d50d87);
  KQ_MD5_STEP(g, b, c, d, a, x[8], 20, 0x455a14ed);
  KQ_MD5_STEP(g, a, b, c, d, x[13], 5, 0xa9e3e905);
  KQ_MD5_STEP(g, d, a, b, c, x[2], 9, 0xfcefa3f8);
  KQ_MD5_STEP(g, c, d, a, b, x[7], 14, 0x676f02d9);
  KQ_MD5_STEP(g, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  KQ_MD5_STEP(h, a, b, c, d, x[5], 4, 0xfffa3942);
  KQ_MD5_STEP(h, d, a, b, c, x[8], 11, 0x8771f681);
  KQ_MD5_STEP(h, c, d, a, b, x[11], 16, 0x6d9d6122);
  KQ_MD5_STEP(h, b, c, d, a, x[14], 23, 0xfde5380c);
  KQ_MD5_STEP(h, a, b, c, d, x[1], 4, 0xa4beea44);
  KQ_MD5_STEP(h, d, a, b, c, x[4], 11, 0x4bdecfa9);
  KQ_MD5_STEP(h, c, d, a, b, x[7], 16, 0xf6bb4b60);
  KQ_MD5_STEP(h, b, c, d, a, x[10], 23, 0xbebfbc70);
  KQ_MD5_STEP(h, a, b, c, d, x[13], 4, 0x289b7ec6);
  KQ_MD5_STEP(h, d, a, b, c, x[0], 11, 0xeaa127fa);
  KQ_MD5_STEP(h, c, d, a, b, x[3], 16, 0xd4ef3085);
  KQ_MD5_STEP(h, b, c, d, a, x[6], 23, 0x04881d05);
  KQ_MD5_STEP(h, a, b, c, d, x[9], 4, 0xd9d4d039);
  KQ_MD5_STEP(h, d, a, b, c, x[12], 11, 0xe6db99e5);
  KQ_MD5_STEP(h, c, d, a, b, x[15], 16, 0x1fa27cf8);
  KQ_MD5_STEP(h, b, c, d, a, x[2], 23, 0xc4ac5665);

  KQ_MD5_STEP(i, a, b, c, d, x[0], 6, 0xf4292244);
  KQ_MD5_STEP(i, d, a, b, c, x[7], 10, 0x432aff97);
  KQ_MD5_STEP(i, c, d, a, b, x[14], 15, 0xab9423a7);
  KQ_MD5_STEP(i, b, c, d, a, x[5], 21, 0xfc93a039);
  KQ_MD5_STEP(i, a, b, c, d, x[12], 6, 0x655b59c3);
  KQ_MD5_STEP(i, d, a, b, c, x[3], 10, 0x8f0ccc92);
  KQ_MD5_STEP(i, c, d, a, b, x[10], 15, 0xffeff47d);
  KQ_MD5_STEP(i, b, c, d, a, x[1], 21, 0x85845dd1);
  KQ_MD5_STEP(i, a, b, c, d, x[8], 6, 0x6fa87e4f);
  KQ_MD5_STEP(i, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  KQ_MD5_STEP(i, c, d, a, b, x[6], 15, 0xa3014314);
  KQ_MD5_STEP(i, b, c, d, a, x[13], 21, 0x4e0811a1);
  KQ_MD5_STEP(i, a, b, c, d, x[4], 6, 0xf7537e82);
  KQ_MD5_STEP(i, d, a, b, c, x[11], 10, 0xbd3af235);
  KQ_MD5_STEP(i, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  KQ_MD5_STEP(i, b, c, d, a, x[9], 21, 0xeb86d391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef KQ_MD5_STEP

}  // namespace

void md5Transform(Md5Context* context, const uint8_t* blocks, size_t count) {
  for (size_t k = 0; k < count; ++k) transformOne(context->state, blocks + 64 * k);
}

int32_t md5Init(Md5Context* context) {
  std::memset(context, 0, sizeof *context);
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  return 1;
}

int32_t md5Update(Md5Context* context, const uint8_t* data, size_t length) {
  if (length == 0) return 1;
  const uint32_t bits = static_cast<uint32_t>(length << 3);  // 8 * length modulo 2^32
  context->bitCountLow += bits;
  if (context->bitCountLow < bits) ++context->bitCountHigh;
  context->bitCountHigh += static_cast<uint32_t>(length >> 29);

  const size_t used = context->bufferUsed;
  if (used > 0) {
    const size_t room = 64 - used;
    if (length < room) {
      std::memcpy(context->buffer + used, data, length);
      context->bufferUsed = static_cast<uint32_t>(used + length);
      return 1;
    }
    std::memcpy(context->buffer + used, data, room);
    md5Transform(context, context->buffer, 1);
    context->bufferUsed = 0;
    std::memset(context->buffer, 0, sizeof context->buffer);
    data += room;
    length -= room;
  }
  if (length >= 64) {
    md5Transform(context, data, length / 64);
    data += length / 64 * 64;
    length %= 64;
  }
  if (length > 0) {
    std::memcpy(context->buffer, data, length);
    context->bufferUsed = static_cast<uint32_t>(length);
  }
  return 1;
}

int32_t md5Final(uint8_t digest[16], Md5Context* context) {
  size_t used = context->bufferUsed;
  context->buffer[used++] = 0x80;
  if (used > 56) {
    std::memset(context->buffer + used, 0, 64 - used);
    md5Transform(context, context->buffer, 1);
    used = 0;
  }
  std::memset(context->buffer + used, 0, 56 - used);
  storeLe(context->buffer + 56, context->bitCountLow);
  storeLe(context->buffer + 60, context->bitCountHigh);
  md5Transform(context, context->buffer, 1);
  context->bufferUsed = 0;
  for (int k = 0; k < 4; ++k) storeLe(digest + 4 * k, context->state[k]);
  return 1;
}
