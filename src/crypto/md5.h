// MD5 (RFC 1321) in a streaming context. MD5 is broken for collision resistance; here it
// digests passwords and challenge texts the controller expects in this form.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t state[4];      // the chaining words A, B, C, D
  uint32_t bitCountLow;   // message length in bits, modulo 2^64, low half
  uint32_t bitCountHigh;  // high half
  uint8_t buffer[64];     // message bytes not yet digested
  uint32_t bufferUsed;    // bytes held in buffer, 0 to 63 between calls
};

inline constexpr size_t MD5_DIGEST_SIZE = 16;

// All three return 1 (they cannot fail).
int32_t md5Init(Md5Context* context);
int32_t md5Update(Md5Context* context, const uint8_t* data, size_t length);
// The message given as UTF-16 code units, of which only the low bytes count (the high bytes
// are dropped): the same as md5Update over those bytes, without a copy of them.
int32_t md5UpdateLowBytes(Md5Context* context, const uint16_t* chars, size_t count);
// The digest comes first. The context is cleared afterwards (all zero): nothing of the
// message stays in it; md5Init starts it again.
int32_t md5Final(uint8_t digest[16], Md5Context* context);

// The compression function over `count` whole 64-byte blocks.
void md5Transform(Md5Context* context, const uint8_t* blocks, size_t count);
