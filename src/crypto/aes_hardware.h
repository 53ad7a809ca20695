// AES-128 with the processor's AES instructions (AES-NI), x86 and x86-64 only: the functions of
// the table aesHardware() gives (aes_implementation.h), open to the other tables built on them.
// Each function carries its own target attribute, so the rest of the build stays baseline x86;
// call them only where aesHardware() is not null. Constant-time: the instructions take the
// same time whatever the key and data. Internal to the AES sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes_implementation.h"
#include "crypto/x86_target.h"

#if defined(KQ_X86_VECTORS)
#define KQ_AES_HARDWARE 1

// VAES (aes_vaes.cpp) on x86-64 outside Windows only: there GCC cannot align the stack for
// spilled 256- and 512-bit registers, and the 32-bit builds have too few registers to gain.
#if defined(__x86_64__) && !defined(_WIN32)
#define KQ_AES_VAES 1
#endif

void aesHardwareExpandKey(const uint8_t key[16], uint32_t roundKeys[44]);
// Turns an encryption schedule into the equivalent-inverse-cipher schedule, in place.
void aesHardwareInvertSchedule(uint32_t roundKeys[44]);

void aesHardwareEncryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output);
void aesHardwareDecryptBlock(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output);

// CBC over whole blocks with the chaining value in `chain`, updated. Decryption may run in
// place (input == output) or on separate buffers.
void aesHardwareCbcEncrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                           size_t blocks);
void aesHardwareCbcDecrypt(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                           size_t blocks);

// OFB over whole blocks: for each block, feedback = E(feedback), output = input XOR feedback.
void aesHardwareOfbBlocks(const uint32_t roundKeys[44], uint8_t feedback[16], const uint8_t* input, uint8_t* output,
                          size_t blocks);

// A table on AES-NI with its own CBC decryption and checked decryption (the VAES tables and
// the plain one differ in nothing else).
constexpr AesImplementation aesNiTable(const char* name, decltype(AesImplementation::cbcDecrypt) cbcDecrypt,
                                       decltype(AesImplementation::cbcDecryptChecked) cbcDecryptChecked) {
  return {
      .name = name,
      .expandKey = aesHardwareExpandKey,
      .invertSchedule = aesHardwareInvertSchedule,
      .encryptBlock = aesHardwareEncryptBlock,
      .decryptBlock = aesHardwareDecryptBlock,
      .cbcEncrypt = aesHardwareCbcEncrypt,
      .cbcDecrypt = cbcDecrypt,
      .ofbBlocks = aesHardwareOfbBlocks,
      .cbcDecryptChecked = cbcDecryptChecked,
  };
}
#endif
