// The digests behind getHash and the challenge identifier. MD5 cannot fail: neither can these.
#pragma once

#include <cstddef>
#include <cstdint>

// The pieces md5OfLowBytes reads its text in, on its stack, cleared afterwards (the text may be
// a password).
inline constexpr size_t MD5_TEXT_PIECE = 2048;

// Writes `n` code units of the text, from unit `at` on, to `out` (n at most MD5_TEXT_PIECE).
using TextReader = void (*)(const void* source, size_t at, size_t n, uint16_t* out);

// MD5 of the low bytes of `count` UTF-16 code units (the high bytes are dropped), read from
// `source` piece by piece.
void md5OfLowBytes(const void* source, TextReader read, size_t count, uint8_t digest[16]);

// The challenge identifier: MD5(MD5(text) XOR pw XOR otid), the XOR taken byte by byte over
// 16 bytes.
void challengeId(const uint8_t otid[16], const uint8_t pw[16], const uint8_t* text, size_t textLength, uint8_t cid[16]);
