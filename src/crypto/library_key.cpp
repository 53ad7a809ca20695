#include "crypto/library_key.h"

void unmaskKey(uint8_t* buffer) {
  // Read through volatile, so that no build can fold mask and masked key into the plain key.
  const uint32_t a = *static_cast<const volatile uint8_t*>(&LIBRARY_KEY_MASK_FACTOR);
  const uint32_t b = *static_cast<const volatile uint8_t*>(&LIBRARY_KEY_MASK_OFFSET);
  for (uint32_t i = 0; i < 16; ++i) buffer[i] = static_cast<uint8_t>(buffer[i] ^ ((a * i + b) & 0xFF));
}

void loadLibraryKey(uint8_t out[16]) {
  const volatile uint8_t* masked = libraryKeyMasked;
  for (int i = 0; i < 16; ++i) out[i] = masked[i];
  unmaskKey(out);
}
