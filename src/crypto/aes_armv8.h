// AES-128 with the ARMv8 Cryptography Extensions (AESE, AESMC, AESD, AESIMC), 64-bit ARM only.
// Each function carries its own target attribute, so the rest of the build stays baseline
// ARMv8-A; call them only when the processor announces AES (crypto/cpu_features.h). The round
// keys stay in the context's word form (first schedule byte most significant), so a context
// keyed on one implementation serves the others.
// Constant-time: the instructions take the same time whatever the key and data, and the code
// around them has no branch or address that depends on either.
// Internal to the AES sources.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__aarch64__)
#define KQ_AES_ARMV8 1

void aesArmv8ExpandKey(const uint8_t key[16], uint32_t roundKeys[44]);
// Turns an encryption schedule into the equivalent-inverse-cipher schedule, in place.
void aesArmv8InvertSchedule(uint32_t roundKeys[44]);

void aesArmv8EncryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output);
void aesArmv8DecryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output);

// CBC over whole blocks with the chaining value in `chain`, updated. Decryption may run in
// place (input == output) or on separate buffers.
void aesArmv8CbcEncrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                        size_t blocks);
void aesArmv8CbcDecrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                        size_t blocks);

// OFB over whole blocks: for each block, feedback = E(feedback), output = input XOR feedback.
void aesArmv8OfbBlocks(const uint32_t roundKeys[44], uint8_t feedback[16], const uint8_t* input, uint8_t* output,
                       size_t blocks);
#endif
