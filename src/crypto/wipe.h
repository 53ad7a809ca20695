// Clearing key material before its stack or heap memory is given up. A plain memset of a
// buffer that is not read again may be dropped by the compiler; the empty asm that may read
// the buffer keeps it (the volatile stores where there is no such asm).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline void secureWipe(void* buffer, size_t length) {
#if defined(__GNUC__)
  if (length == 0) return;
  std::memset(buffer, 0, length);
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
#else
  volatile uint8_t* p = static_cast<volatile uint8_t*>(buffer);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
#endif
}

// A 16-byte key on the stack of one call, cleared when the call's scope ends.
struct KeyBuffer {
  uint8_t bytes[16] = {};
  KeyBuffer() = default;
  ~KeyBuffer() { secureWipe(bytes, sizeof bytes); }
  KeyBuffer(const KeyBuffer&) = delete;
  KeyBuffer& operator=(const KeyBuffer&) = delete;
};
