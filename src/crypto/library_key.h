// The library's one AES-128 key setting. Only its masked form is in the binary; each use
// copies it and unmasks the copy on its own stack, for the length of one call.
#pragma once

#include <cstdint>

extern const uint8_t libraryKeyMasked[16];  // generated at build time from the key setting

// XORs byte i with the mask byte (a*i + b) mod 256; applying it twice restores the buffer.
void unmaskKey(uint8_t* buffer);

// Copies the masked key into `out` and unmasks it there.
void loadLibraryKey(uint8_t out[16]);
