// Internal to the AES sources: whole blocks of the modes on the implementation in use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

// CBC over whole blocks, `chain` read and updated. Decryption may run in place.
void aesCbcEncryptBlocks(const AesContext* context, uint8_t chain[16], const uint8_t* input, uint8_t* output,
                         size_t blocks);
void aesCbcDecryptBlocks(const AesContext* context, uint8_t chain[16], const uint8_t* input, uint8_t* output,
                         size_t blocks);
// OFB over whole blocks: per block feedback = E(feedback), output = input XOR feedback.
void aesOfbBlocks(const AesContext* context, uint8_t feedback[16], const uint8_t* input, uint8_t* output,
                  size_t blocks);
