// Internal to the AES sources, and open to the tests and benchmarks: one table of functions per
// AES implementation. aes.cpp chooses one once and runs the functions of aes.h on it.
//
// Every implementation keeps the round keys in the context's word form (aes.h), so a context
// keyed on one serves any other.
//
// Key material, the rule every implementation meets: no copy of the round keys outside the
// caller's context survives a call (none in the frame, none in a spill slot), and the vector
// registers that held key material or data are zeroed before the call returns; memory is
// cleared by secureWipe and registers by clearVectorRegisters (crypto/wipe.h), nothing else.
//   - portable: the bit planes of the schedule and the bytes they are made from are the only
//     copies, on the stack, cleared by secureWipe at the end of each call, followed by
//     clearBaselineVectorRegisters for whatever the compiler vectorised;
//   - hardware (AES-NI), vaes-avx2, vaes-avx512, armv8: no copy at all. Each round key is read
//     from the context where it is used, by a volatile load the compiler can neither hoist nor
//     keep, each one made goes to the context at once, and the batches are sized so that
//     states, key and chain fit the registers; the registers (xmm, all of ymm0-15, all of
//     zmm0-31, v0-v31) are zeroed last.
// tests/native/crypto/aes_key_residue_test.cpp checks the rule from outside: every function of
// every table on a stack of its own, searched afterwards, with the registers read on return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"
#include "crypto/crc16.h"

struct AesImplementation {
  const char* name;
  // FIPS-197 key expansion into 44 words.
  void (*expandKey)(const uint8_t key[16], uint32_t roundKeys[44]);
  // An encryption schedule into the equivalent-inverse-cipher schedule, in place.
  void (*invertSchedule)(uint32_t roundKeys[44]);
  // One block; input and output may be the same buffer.
  void (*encryptBlock)(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output);
  void (*decryptBlock)(const uint32_t roundKeys[44], const uint8_t* input, uint8_t* output);
  // CBC over whole blocks, `chain` read and updated; in place (input == output) or on
  // separate buffers.
  void (*cbcEncrypt)(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                     size_t blocks);
  void (*cbcDecrypt)(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                     size_t blocks);
  // OFB over whole blocks: per block feedback = E(feedback), output = input XOR feedback.
  void (*ofbBlocks)(const uint32_t roundKeys[44], uint8_t feedback[16], const uint8_t* input, uint8_t* output,
                    size_t blocks);
  // cbcDecrypt on separate buffers that also returns the CRC-16 (crypto/crc16.h) of what it
  // wrote, continued from `crc`: the check of a container folded in while the blocks are still
  // in registers where the implementation has such code, else cbcDecryptThenCheck below.
  uint16_t (*cbcDecryptChecked)(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                                size_t blocks, uint16_t crc);
};

// The checked CBC decryption of an implementation with no code of its own for it: a piece at a
// time, each piece checked right after it is decrypted, while it is still in the first-level
// cache.
template <void (*CbcDecrypt)(const uint32_t[44], uint8_t[16], const uint8_t*, uint8_t*, size_t)>
uint16_t cbcDecryptThenCheck(const uint32_t roundKeys[44], uint8_t chain[16], const uint8_t* input, uint8_t* output,
                             size_t blocks, uint16_t crc) {
  constexpr size_t PIECE_BLOCKS = 1024;  // 16 KiB
  for (size_t k = 0; k < blocks; k += PIECE_BLOCKS) {
    const size_t n = blocks - k < PIECE_BLOCKS ? blocks - k : PIECE_BLOCKS;
    CbcDecrypt(roundKeys, chain, input + 16 * k, output + 16 * k, n);
    crc = crc16Update(crc, output + 16 * k, 16 * n);
  }
  return crc;
}

// The bitsliced code (aes_portable.cpp): everywhere.
const AesImplementation* aesPortable();
// The processor's AES instructions (aes_hardware.cpp): null where the build or the processor
// has none.
const AesImplementation* aesHardware();
// The same with CBC decryption on VAES (aes_vaes.cpp), two or four blocks per instruction:
// null where the build or the processor has no VAES with AVX2, or with AVX-512F.
const AesImplementation* aesVaesAvx2();
const AesImplementation* aesVaesAvx512();

// The ARMv8 cryptography instructions (aes_armv8.cpp): null where the build or the processor
// has none.
const AesImplementation* aesArmv8();

// The one in use, chosen once: the fastest available (below), or the portable one when
// KQ_CRYPTO_PATH forces it (crypto/cpu_features.h).
const AesImplementation* aesImplementationInUse();

// Every implementation this build and processor have, whatever KQ_CRYPTO_PATH says, from the
// portable one to the fastest; returns how many were written (at most AES_IMPLEMENTATIONS_MAX).
inline constexpr size_t AES_IMPLEMENTATIONS_MAX = 5;
size_t aesImplementationsAvailable(const AesImplementation* out[AES_IMPLEMENTATIONS_MAX]);

// The operations of aes.h on a named implementation.
int32_t aesSetEncryptKeyOn(const AesImplementation* aes, const uint8_t* key, AesContext* context);
int32_t aesSetDecryptKeyOn(const AesImplementation* aes, const uint8_t* key, AesContext* context);
void aesEncryptBlockOn(const AesImplementation* aes, const uint8_t* input, uint8_t* output, const AesContext* context);
void aesDecryptBlockOn(const AesImplementation* aes, const uint8_t* input, uint8_t* output, const AesContext* context);
void aesCbcCryptOn(const AesImplementation* aes, const uint8_t* input, uint8_t* output, uint32_t length,
                   AesContext* context, AesDirection direction);
void aesOfbCryptOn(const AesImplementation* aes, const uint8_t* input, uint8_t* output, uint32_t length,
                   AesContext* context);
