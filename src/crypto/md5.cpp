/*
 * Computes MD5 over a message that arrives in pieces. A context is started by md5Init, fed by any
 * mix of md5Update and md5UpdateLowBytes calls, and closed by md5Final, which pads, writes the
 * digest and wipes the context, so md5Init must run before it is used again. The context carries
 * the chaining state, a 64-bit count of message bits and the bytes of an unfinished block. Both
 * feeding functions share one buffering routine, and every block ends in the same round code,
 * which takes its message words through a loader passed as a template argument.
 */
#include "crypto/md5.h"

#include <cstring>

#include "crypto/wipe.h"

namespace {

// n must be 1 to 31, since a shift by 32 would be undefined; the steps below use 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so neither alignment nor the host's byte order matters: 01 02 03 04 gives
// 0x04030201.
inline uint32_t loadLe(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void storeLe(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The auxiliary functions in forms whose last operation alone waits for b, the value the
// previous step has just produced; G's two halves never overlap, so it may be added in two
// parts, the one without b first.
#define KQ_MD5_F(a, b, c, d) a += (d ^ (b & (c ^ d)))
// Expands to two statements, so it cannot stand as the unbraced body of a condition or loop.
#define KQ_MD5_G(a, b, c, d) \
  a += (c & ~d);             \
  a += (b & d)
#define KQ_MD5_H(a, b, c, d) a += ((c ^ d) ^ b)
#define KQ_MD5_I(a, b, c, d) a += (c ^ (b | ~d))

// The message word and the constant are added first: they do not depend on the chain.
#define KQ_MD5_STEP(fn, a, b, c, d, x, s, t) \
  a += (x) + (t);                            \
  KQ_MD5_##fn(a, b, c, d);                   \
  a = rotl(a, s) + (b)

// The compression function over `count` blocks, whose 16 message words `load(block, k)`
// gives; they pass through x, cleared at the end (the message may be a password).
template <typename Load>
void transformBlocks(uint32_t state[4], size_t count, Load load) {
  uint32_t x[16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (size_t n = 0; n < count; ++n) {
    for (int k = 0; k < 16; ++k) x[k] = load(n, k);
    // Kept for the additions after the last round, which chain this block to the ones before it.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // The variables change roles from step to step instead of moving their values; after every
    // four steps the names are back in place. This round takes the words in order.
    KQ_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    KQ_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    KQ_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    KQ_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    KQ_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    KQ_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    KQ_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    KQ_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    KQ_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    KQ_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    KQ_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    KQ_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    KQ_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    KQ_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    KQ_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    KQ_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    // Step i of this round, from 0, takes word (5i + 1) mod 16: 1, 6, 11, 0 and so on.
    KQ_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    KQ_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    KQ_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    KQ_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    KQ_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    KQ_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    KQ_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    KQ_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    KQ_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    KQ_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    KQ_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    KQ_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    KQ_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    KQ_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    KQ_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    KQ_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Here step i takes word (3i + 5) mod 16: 5, 8, 11, 14, 1 and so on.
    KQ_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    KQ_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    KQ_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    KQ_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    KQ_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    KQ_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    KQ_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    KQ_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    KQ_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    KQ_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    KQ_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    KQ_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    KQ_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    KQ_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    KQ_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    KQ_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // Here step i takes word 7i mod 16: 0, 7, 14, 5 and so on.
    KQ_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    KQ_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    KQ_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    KQ_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    KQ_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    KQ_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    KQ_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    KQ_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    KQ_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    KQ_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    KQ_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    KQ_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    KQ_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    KQ_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    KQ_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    KQ_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  secureWipe(x, sizeof x);
}

#undef KQ_MD5_STEP
#undef KQ_MD5_F
#undef KQ_MD5_G
#undef KQ_MD5_H
#undef KQ_MD5_I

// The bytes of a message given as UTF-16 code units whose high bytes are dropped.
inline uint32_t loadLowBytes(const uint16_t* p) {
  // The cast keeps the low byte, so the units 0x0041 and 0x0141 both contribute 0x41.
  return uint32_t{static_cast<uint8_t>(p[0])} | (uint32_t{static_cast<uint8_t>(p[1])} << 8) |
         (uint32_t{static_cast<uint8_t>(p[2])} << 16) | (uint32_t{static_cast<uint8_t>(p[3])} << 24);
}

void countBits(Md5Context* context, size_t length) {
  const uint32_t bits = static_cast<uint32_t>(length << 3);  // 8 * length modulo 2^32
  context->bitCountLow += bits;
  // An unsigned sum smaller than its addend has wrapped: 0xFFFFFFF8 + 8 gives 0, which carries one
  // into the high half.
  if (context->bitCountLow < bits) ++context->bitCountHigh;
  // The bits of 8 * length from 2^32 upward: 0x20000000 bytes add 0 to the low half and 1 here.
  context->bitCountHigh += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 29);
}

// md5Update over bytes or over the low bytes of code units: `copy(dst, from, n)` moves n
// message bytes starting at message index `from` into dst, `blocks(from, count)` digests
// whole blocks straight from the message.
template <typename Copy, typename Blocks>
void update(Md5Context* context, size_t length, Copy copy, Blocks blocks) {
  // With 60 bytes buffered and 100 arriving, 4 complete the buffer, 64 are digested in place and
  // 32 are left in the buffer.
  countBits(context, length);
  size_t at = 0;
  const size_t used = context->bufferUsed;
  if (used > 0) {
    const size_t room = 64 - used;
    // Strictly less: a piece that exactly fills the block is digested at once, so bufferUsed stays
    // below 64 between calls, which md5Final relies on.
    if (length < room) {
      copy(context->buffer + used, 0, length);
      context->bufferUsed = static_cast<uint32_t>(used + length);
      return;
    }
    copy(context->buffer + used, 0, room);
    md5Transform(context, context->buffer, 1);
    context->bufferUsed = 0;
    // What follows may be too short to overwrite these message bytes.
    secureWipe(context->buffer, sizeof context->buffer);
    at = room;
  }
  if (length - at >= 64) {
    blocks(at, (length - at) / 64);
    at += (length - at) / 64 * 64;
  }
  // The buffer is empty by now, so the rest, under 64 bytes, goes to its start; with no rest,
  // bufferUsed is already 0.
  if (at < length) {
    copy(context->buffer, at, length - at);
    context->bufferUsed = static_cast<uint32_t>(length - at);
  }
}

}  // namespace

// Advances the chaining state only; the bit count and buffer are left to the caller.
void md5Transform(Md5Context* context, const uint8_t* blocks, size_t count) {
  if (count == 0) return;
  transformBlocks(context->state, count, [blocks](size_t n, int k) { return loadLe(blocks + 64 * n + 4 * k); });
}

int32_t md5Init(Md5Context* context) {
  // Also sets the bit count and bufferUsed to 0, the empty message.
  std::memset(context, 0, sizeof *context);
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  return 1;
}

int32_t md5Update(Md5Context* context, const uint8_t* data, size_t length) {
  // Returns before data is touched, so it may be null when length is 0.
  if (length == 0) return 1;
  update(
      context, length, [data](uint8_t* dst, size_t from, size_t n) { std::memcpy(dst, data + from, n); },
      [context, data](size_t from, size_t count) { md5Transform(context, data + from, count); });
  return 1;
}

// count is in code units, each one message byte, so the bit count grows by 8 per unit.
int32_t md5UpdateLowBytes(Md5Context* context, const uint16_t* chars, size_t count) {
  if (count == 0) return 1;
  update(
      context, count,
      [chars](uint8_t* dst, size_t from, size_t n) {
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(chars[from + i]);
      },
      [context, chars](size_t from, size_t blocks) {
        const uint16_t* base = chars + from;
        transformBlocks(context->state, blocks,
                        [base](size_t n, int k) { return loadLowBytes(base + 64 * n + 4 * k); });
      });
  return 1;
}

int32_t md5Final(uint8_t digest[16], Md5Context* context) {
  size_t used = context->bufferUsed;
  context->buffer[used++] = 0x80;
  // The length needs the last 8 bytes. After 55 buffered bytes the marker makes 56 and one block
  // suffices; after 56 it makes 57, and the length moves to a second block.
  if (used > 56) {
    std::memset(context->buffer + used, 0, 64 - used);
    md5Transform(context, context->buffer, 1);
    used = 0;
  }
  std::memset(context->buffer + used, 0, 56 - used);
  // The padding was written straight into the buffer, so this counts message bits alone.
  storeLe(context->buffer + 56, context->bitCountLow);
  storeLe(context->buffer + 60, context->bitCountHigh);
  md5Transform(context, context->buffer, 1);
  // Must come before the wipe, which clears the state too.
  for (int k = 0; k < 4; ++k) storeLe(digest + 4 * k, context->state[k]);
  // Nothing of the message (buffer, state) stays behind.
  secureWipe(context, sizeof *context);
  return 1;
}
