// AES-128 (FIPS-197) with its CBC and OFB modes. Implementations behind these functions, one
// chosen once per process (crypto/aes_implementation.h), all constant-time: no branch and no
// memory address depends on key or data.
//   - the processor's AES instructions (AES-NI) where it has them, with CBC decryption on VAES
//     where it has that too;
//   - elsewhere a portable bitsliced AES: no lookup tables, the S-box as a fixed circuit.
// All give the same bytes, and a context keyed on one serves the others.
// Everything works on caller-owned buffers and a caller-owned context; no allocation, no
// globals but read-only constants; reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

struct AesContext {
  uint32_t roundKeys[44];  // round key r is words 4r..4r+3, first schedule byte most significant
  uint8_t chain[16];       // CBC chaining value, or OFB feedback block
  uint8_t streamPos;       // OFB: index into chain of the next keystream byte, 0 to 15

  // The schedule is key material: a context clears itself when it goes out of scope.
  ~AesContext();
};

// The block and key size of AES-128, in bytes.
inline constexpr size_t AES_BLOCK_SIZE = 16;
inline constexpr size_t AES_KEY_SIZE = 16;

// The direction of a CBC call. The underlying type holds any 32-bit value, and every value
// but AES_ENCRYPT decrypts.
enum AesDirection : int32_t { AES_DECRYPT = 0, AES_ENCRYPT = 1 };

// Key schedules. Both set chain to zero and streamPos to 0. -1 (writing nothing) when the key
// or the context is null, else 0.
int32_t aesSetEncryptKey(const uint8_t* key, AesContext* context);
int32_t aesSetDecryptKey(const uint8_t* key, AesContext* context);

// One block; input and output may be the same buffer.
void aesEncryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context);
void aesDecryptBlock(const uint8_t* input, uint8_t* output, const AesContext* context);

// CBC over `length` bytes with the final-partial-block rule: AES_ENCRYPT encrypts and writes
// length rounded up to 16; every other direction decrypts (input read for the
// rounded length, exactly `length` bytes written). Input and output are the same buffer or
// do not overlap.
void aesCbcCrypt(const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context, AesDirection direction);

// OFB stream, resumable across calls; the same call encrypts and decrypts. Needs the
// encryption schedule.
void aesOfbCrypt(const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context);

// Clears the whole context (schedule, chain, position); the destructor does the same.
void aesWipeContext(AesContext* context);

// The name of the implementation in use: "vaes-avx512-clmul" (with the containers' check on
// VPCLMULQDQ), "vaes-avx512", "vaes-avx2", "hardware" (AES-NI), "armv8" or "portable".
const char* aesImplementationName();
