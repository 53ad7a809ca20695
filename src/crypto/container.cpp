#include "crypto/container.h"

#include <cstring>

#include "crypto/aes.h"
#include "crypto/aes_implementation.h"
#include "byte_order.h"
#include "crypto/crc16.h"
#include "crypto/crc16_internal.h"
#include "crypto/wipe.h"

namespace {

constexpr size_t CRC_OFFSET = 4;

// CBC-decrypts bytes [at, at + n) of a container of `length` bytes into `out`, `at` a multiple
// of 16, exactly n bytes written; a final partial block reads as if completed with zero bytes.
// The one place that knows that rule.
void decryptRange(AesContext* context, const uint8_t* container, size_t length, size_t at, size_t n, uint8_t* out) {
  const size_t whole = length - length % AES_BLOCK_SIZE;
  const size_t direct = at >= whole ? 0 : (whole - at < n ? whole - at : n);
  aesCbcCrypt(container + at, out, static_cast<uint32_t>(direct), context, AES_DECRYPT);
  if (direct < n) {
    uint8_t block[AES_BLOCK_SIZE] = {};
    std::memcpy(block, container + whole, length % AES_BLOCK_SIZE);
    aesCbcCrypt(block, block, AES_BLOCK_SIZE, context, AES_DECRYPT);
    std::memcpy(out + direct, block, n - direct);
    secureWipe(block, sizeof block);
  }
}

}  // namespace

bool containerLength(size_t dataLength, size_t* length) {
  if (dataLength > CONTAINER_MAX_DATA_LENGTH) return false;
  // At most CONTAINER_MAX_LENGTH + 15 - 15 here: no wrap on 32 bits either.
  *length = (dataLength + CONTAINER_HEADER_SIZE + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE * AES_BLOCK_SIZE;
  return true;
}

// The CRC-16 goes over the data where the caller has it, before block 0, which holds it, is
// encrypted; the data is then encrypted from there, never copied: block 0 (header and the
// first ten bytes) is made aside, and CBC pads the last block with zeros itself.
void sealContainer(const uint8_t key[16], const uint8_t* data, size_t dataLength, uint8_t* out) {
  size_t length = 0;
  if (!containerLength(dataLength, &length)) return;
  constexpr size_t FIRST_DATA = AES_BLOCK_SIZE - CONTAINER_HEADER_SIZE;
  const size_t inFirst = dataLength < FIRST_DATA ? dataLength : FIRST_DATA;
  uint8_t first[AES_BLOCK_SIZE] = {};
  writeU32(first, static_cast<uint32_t>(dataLength));
  if (inFirst > 0) std::memcpy(first + CONTAINER_HEADER_SIZE, data, inFirst);
  writeU16(first + CRC_OFFSET, crc16Update(crc16(first, CONTAINER_HEADER_SIZE), data, dataLength));

  AesContext context;
  aesSetEncryptKey(key, &context);
  aesCbcCrypt(first, out, AES_BLOCK_SIZE, &context, AES_ENCRYPT);
  secureWipe(first, sizeof first);
  aesCbcCrypt(data + inFirst, out + AES_BLOCK_SIZE, static_cast<uint32_t>(dataLength - inFirst), &context,
              AES_ENCRYPT);
}

bool containerDataLength(const uint8_t key[16], const uint8_t* container, size_t length, size_t* dataLength) {
  if (length < CONTAINER_HEADER_SIZE || length > CONTAINER_MAX_LENGTH) return false;
  AesContext context;
  aesSetDecryptKey(key, &context);
  uint8_t first[AES_BLOCK_SIZE];
  decryptRange(&context, container, length, 0, AES_BLOCK_SIZE, first);
  const uint32_t stored = readU32(first);
  secureWipe(first, sizeof first);
  // Subtracting keeps the comparison from wrapping for any stored length.
  if (stored > length - CONTAINER_HEADER_SIZE) return false;
  *dataLength = stored;
  return true;
}

// Block 0 aside (its header is not data); the rest straight into `data`, checked as it is
// decrypted (cbcDecryptChecked). Only header and data are checked: the padding and
// anything after them are not examined (nor decrypted).
bool openContainerInto(const uint8_t key[16], const uint8_t* container, size_t length, uint8_t* data,
                       size_t dataLength) {
  AesContext context;
  aesSetDecryptKey(key, &context);
  const size_t plainLength = CONTAINER_HEADER_SIZE + dataLength;
  uint8_t first[AES_BLOCK_SIZE];
  decryptRange(&context, container, length, 0, AES_BLOCK_SIZE, first);
  const uint16_t storedCrc = readU16(first + CRC_OFFSET);
  writeU16(first + CRC_OFFSET, 0);
  const size_t head = plainLength < AES_BLOCK_SIZE ? plainLength : AES_BLOCK_SIZE;
  uint16_t crc = crc16Update(0, first, head);
  if (head > CONTAINER_HEADER_SIZE) std::memcpy(data, first + CONTAINER_HEADER_SIZE, head - CONTAINER_HEADER_SIZE);
  secureWipe(first, sizeof first);
  size_t at = AES_BLOCK_SIZE;
  // Every whole block of the data that the container holds whole in one call, checked as it is
  // decrypted; the partial block at the end, if any, below.
  const AesImplementation* aes = aesImplementationInUse();
  const size_t whole = length - length % AES_BLOCK_SIZE;
  const size_t wholePlain = plainLength - plainLength % AES_BLOCK_SIZE;
  const size_t checkedEnd = wholePlain < whole ? wholePlain : whole;
  if (checkedEnd > at) {
    crc = aes->cbcDecryptChecked(context.roundKeys, context.chain, container + at, data + (at - CONTAINER_HEADER_SIZE),
                                 (checkedEnd - at) / AES_BLOCK_SIZE, crc);
    at = checkedEnd;
  }
  if (at < plainLength) {
    uint8_t* tail = data + (at - CONTAINER_HEADER_SIZE);
    decryptRange(&context, container, length, at, plainLength - at, tail);
    crc = crc16Update(crc, tail, plainLength - at);
  }
  if (crc != storedCrc) {
    secureWipe(data, dataLength);
    return false;
  }
  return true;
}
