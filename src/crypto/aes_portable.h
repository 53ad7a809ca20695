// The portable AES-128: bitsliced, constant-time. No table is indexed by key or data and no
// branch or address depends on them; the S-box is a fixed circuit of AND and XOR over bit
// planes. Used where the processor has no AES instructions (and when the portable path is
// forced, see crypto/cpu_features.h). Internal to the AES sources.
#pragma once

#include <cstddef>
#include <cstdint>

// The round keys of one schedule as bit planes, ready for the block functions: 11 round keys,
// 8 planes each (bit i of every byte in plane i), repeated for the four blocks of a batch.
// Key material: wipe it after use (aesPortableWipeKeys).
struct AesSlicedKeys {
  uint64_t planes[11][8];
};

// FIPS-197 key expansion into 44 words (first schedule byte most significant).
void aesPortableExpandKey(const uint8_t key[16], uint32_t roundKeys[44]);
// Turns an encryption schedule into the equivalent-inverse-cipher schedule, in place: round
// keys reversed, InvMixColumns applied to rounds 1 to 9.
void aesPortableInvertSchedule(uint32_t roundKeys[44]);

void aesPortableSliceKeys(const uint32_t roundKeys[44], AesSlicedKeys* keys);
void aesPortableWipeKeys(AesSlicedKeys* keys);

// `blocks` consecutive 16-byte blocks, four at a time; input and output may be the same
// buffer (each batch is read whole before it is written). Encryption needs the sliced
// encryption schedule, decryption the sliced decryption schedule.
void aesPortableEncrypt(const AesSlicedKeys* keys, const uint8_t* input, uint8_t* output, size_t blocks);
void aesPortableDecrypt(const AesSlicedKeys* keys, const uint8_t* input, uint8_t* output, size_t blocks);
