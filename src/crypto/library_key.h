// The library's one AES-128 key setting. Only its masked form is in the binary (a source
// generated at build time from the setting, see cmake/LibraryKey.cmake); each use copies it
// and unmasks the copy on its own stack, for the length of one call. The mask keeps the key
// bytes from standing in the binary as they are; it is no protection against anyone who
// reads this code.
#pragma once

#include <cstdint>

// Generated at build time from the key setting.
extern const uint8_t libraryKeyMasked[16];
extern const uint8_t LIBRARY_KEY_MASK_FACTOR;  // a, odd
extern const uint8_t LIBRARY_KEY_MASK_OFFSET;  // b

// XORs byte i with the mask byte (a*i + b) mod 256; applying it twice restores the buffer.
void unmaskKey(uint8_t* buffer);

// Copies the masked key into `out` and unmasks it there. Clear `out` after use (secureWipe).
void loadLibraryKey(uint8_t out[16]);
