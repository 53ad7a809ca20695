// What the fuzz targets share: a check that stops the run with the failed condition, and an
// independent validator of modified UTF-8 to hold the library's output against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// True when `text` (no 0 byte inside) is valid modified UTF-8: one-byte forms 01-7F, two-byte
// forms C2-DF plus C0 80 (the encoded NUL), three-byte forms without overlongs. Surrogates are
// allowed (a supplementary character is two of them); four-byte forms are not.
inline bool isModifiedUtf8(const uint8_t* text, size_t length) {
  size_t i = 0;
  auto continuation = [&](size_t at) { return at < length && (text[at] & 0xC0) == 0x80; };
  while (i < length) {
    const uint8_t b = text[i];
    if (b == 0) return false;
    if (b < 0x80) {
      i += 1;
    } else if (b == 0xC0) {
      if (i + 1 >= length || text[i + 1] != 0x80) return false;
      i += 2;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      if (b == 0xE0 && text[i + 1] < 0xA0) return false;
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}
