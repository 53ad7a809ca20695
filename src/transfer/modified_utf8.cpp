#include "transfer/modified_utf8.h"

namespace {

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence at `p` (at most `left` bytes), 0 when it is not valid.
// Modified UTF-8 has one- to three-byte forms only (a supplementary character is two
// three-byte surrogates), and no raw 0 byte.
size_t validSequenceLength(const uint8_t* p, size_t left) {
  const uint8_t b = p[0];
  if (b >= 0x01 && b <= 0x7F) return 1;
  if (b == 0xC0) return left >= 2 && p[1] == 0x80 ? 2 : 0;  // the encoded NUL
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return 0;
    if (b == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    return 3;
  }
  return 0;
}

}  // namespace

size_t copyAsModifiedUtf8(const uint8_t* bytes, size_t length, char* out) {
  size_t in = 0;
  size_t written = 0;
  while (in < length && bytes[in] != 0) {
    size_t n = validSequenceLength(bytes + in, length - in);
    if (n == 0) {
      out[written++] = '?';
      ++in;
      continue;
    }
    for (size_t i = 0; i < n; ++i) out[written++] = static_cast<char>(bytes[in + i]);
    in += n;
  }
  out[written] = '\0';
  return written;
}
