// The digests behind getHash and the challenge identifier.
#pragma once

#include <cstddef>
#include <cstdint>

// MD5 of the low bytes of `count` UTF-16 code units (the high bytes are dropped). Needs no
// buffer beyond a small one on the stack, so it cannot fail for any count. False only if an MD5
// step reported failure.
bool md5OfLowBytes(const uint16_t* chars, size_t count, uint8_t digest[16]);

// The challenge identifier: MD5(MD5(text) XOR pw XOR otid), the XOR taken byte by byte over
// 16 bytes. False only if an MD5 step reported failure.
bool challengeId(const uint8_t otid[16], const uint8_t pw[16], const uint8_t* text, size_t textLength, uint8_t cid[16]);
