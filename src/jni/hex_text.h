// Hexadecimal text: two characters per byte, high nibble first.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

// Decodes one pair the way strtoul in base 16 reads a two-character text that it must consume
// whole: two hex digits of either case, a white-space character and a digit, or a sign and a
// digit ("-1" gives 0xFF). False for every other pair ("0x", "1 ", "zz").
bool decodeHexPair(uint8_t high, uint8_t low, uint8_t* out);

// Decodes count / 2 pairs into `out`; false at the first invalid pair.
bool decodeHex(const uint8_t* chars, size_t count, uint8_t* out);

// Writes 2 * count upper-case characters.
void encodeHex(const uint8_t* bytes, size_t count, uint8_t* out);

// A new byte[count / 2] of the pairs decoded from the first `count` characters of `hex`, or
// null after raising NumberFormatException "invalid hex format" or OutOfMemoryError "Out of
// memory" (or with the VM's own error pending).
jbyteArray hexToByteArray(JNIEnv* env, jbyteArray hex, size_t count);

// A new byte[2 * count] of upper-case hexadecimal characters, or null after raising
// OutOfMemoryError "Out of memory".
jbyteArray bytesToHexString(JNIEnv* env, const uint8_t* bytes, size_t count);
