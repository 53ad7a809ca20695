// Internal to the AES sources, and open to the tests and benchmarks: every operation of aes.h
// on a named implementation, and the whole-block work of the modes. The functions of aes.h
// run these on aesCurrentPath().
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

enum class AesPath { Portable, Hardware };

// The implementation in use (chosen once, see crypto/cpu_features.h).
AesPath aesCurrentPath();
// Whether this build and processor have the implementation.
bool aesPathAvailable(AesPath path);

int32_t aesSetEncryptKeyOn(AesPath path, const uint8_t* key, AesContext* context);
int32_t aesSetDecryptKeyOn(AesPath path, const uint8_t* key, AesContext* context);
void aesEncryptBlockOn(AesPath path, const uint8_t* input, uint8_t* output, const AesContext* context);
void aesDecryptBlockOn(AesPath path, const uint8_t* input, uint8_t* output, const AesContext* context);
void aesCbcCryptOn(AesPath path, const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context,
                   int32_t direction);
void aesOfbCryptOn(AesPath path, const uint8_t* input, uint8_t* output, uint32_t length, AesContext* context);

// CBC over whole blocks, `chain` read and updated. Decryption may run in place.
void aesCbcEncryptBlocks(AesPath path, const AesContext* context, uint8_t chain[16], const uint8_t* input,
                         uint8_t* output, size_t blocks);
void aesCbcDecryptBlocks(AesPath path, const AesContext* context, uint8_t chain[16], const uint8_t* input,
                         uint8_t* output, size_t blocks);
// OFB over whole blocks: per block feedback = E(feedback), output = input XOR feedback.
void aesOfbBlocks(AesPath path, const AesContext* context, uint8_t feedback[16], const uint8_t* input, uint8_t* output,
                  size_t blocks);
