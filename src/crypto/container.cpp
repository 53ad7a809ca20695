#include "crypto/container.h"

#include <cstring>

#include "crypto/aes.h"
#include "byte_order.h"
#include "crypto/crc16.h"
#include "crypto/crc16_internal.h"
#include "crypto/wipe.h"

namespace {

constexpr size_t CRC_OFFSET = 4;
// The piece openContainerInto decrypts at a time, on the stack.
constexpr size_t OPEN_CHUNK = 4096;

// CBC-decrypts the whole blocks [at, at + n) of a container of `length` bytes into `out`; a
// final partial block reads as if completed with zero bytes.
void decryptRange(AesContext* context, const uint8_t* container, size_t length, size_t at, size_t n, uint8_t* out) {
  const size_t whole = length - length % AES_BLOCK_SIZE;
  const size_t direct = at >= whole ? 0 : (whole - at < n ? whole - at : n);
  aesCbcCrypt(container + at, out, static_cast<uint32_t>(direct), context, AES_DECRYPT);
  if (direct < n) {
    uint8_t block[AES_BLOCK_SIZE] = {};
    std::memcpy(block, container + whole, length % AES_BLOCK_SIZE);
    aesCbcCrypt(block, out + direct, AES_BLOCK_SIZE, context, AES_DECRYPT);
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

void sealContainer(const uint8_t key[16], const uint8_t* data, size_t dataLength, uint8_t* out) {
  size_t length = 0;
  if (!containerLength(dataLength, &length)) return;
  writeU32(out, static_cast<uint32_t>(dataLength));
  writeU16(out + CRC_OFFSET, 0);
  if (dataLength > 0) std::memcpy(out + CONTAINER_HEADER_SIZE, data, dataLength);
  std::memset(out + CONTAINER_HEADER_SIZE + dataLength, 0, length - CONTAINER_HEADER_SIZE - dataLength);
  writeU16(out + CRC_OFFSET, crc16(out, CONTAINER_HEADER_SIZE + dataLength));

  AesContext context;
  aesSetEncryptKey(key, &context);
  aesCbcCrypt(out, out, static_cast<uint32_t>(length), &context, AES_ENCRYPT);
}

bool openContainer(const uint8_t key[16], const uint8_t* container, size_t length, uint8_t* work, size_t* dataLength) {
  if (length < CONTAINER_HEADER_SIZE || length > CONTAINER_MAX_LENGTH) return false;
  AesContext context;
  aesSetDecryptKey(key, &context);
  // Whole blocks straight into the work buffer; a final partial block through a zero-filled
  // block of its own, so that nothing beyond `length` is read or written.
  const size_t whole = length - length % AES_BLOCK_SIZE;
  const size_t tail = length % AES_BLOCK_SIZE;
  aesCbcCrypt(container, work, static_cast<uint32_t>(whole), &context, AES_DECRYPT);
  if (tail > 0) {
    uint8_t block[AES_BLOCK_SIZE] = {};
    std::memcpy(block, container + whole, tail);
    aesCbcCrypt(block, work + whole, static_cast<uint32_t>(tail), &context, AES_DECRYPT);
    secureWipe(block, sizeof block);
  }

  const uint32_t stored = readU32(work);
  const uint16_t storedCrc = readU16(work + CRC_OFFSET);
  // Subtracting keeps the comparison from wrapping for any stored length.
  if (stored > length - CONTAINER_HEADER_SIZE) return false;
  writeU16(work + CRC_OFFSET, 0);
  if (crc16(work, CONTAINER_HEADER_SIZE + stored) != storedCrc) return false;
  *dataLength = stored;
  return true;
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

bool openContainerInto(const uint8_t key[16], const uint8_t* container, size_t length, uint8_t* data,
                       size_t dataLength) {
  AesContext context;
  aesSetDecryptKey(key, &context);
  // Header and data; the padding and anything after them are not examined.
  const size_t plainLength = CONTAINER_HEADER_SIZE + dataLength;
  const size_t blocksLength = (plainLength + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE * AES_BLOCK_SIZE;
  uint8_t chunk[OPEN_CHUNK];
  uint16_t storedCrc = 0;
  uint16_t crc = 0;
  for (size_t at = 0; at < blocksLength; at += OPEN_CHUNK) {
    const size_t n = blocksLength - at < OPEN_CHUNK ? blocksLength - at : OPEN_CHUNK;
    decryptRange(&context, container, length, at, n, chunk);
    size_t from = 0;
    if (at == 0) {
      storedCrc = readU16(chunk + CRC_OFFSET);
      writeU16(chunk + CRC_OFFSET, 0);
      from = CONTAINER_HEADER_SIZE;
    }
    const size_t used = plainLength - at < n ? plainLength - at : n;
    crc = crc16Update(crc, chunk, used);
    if (used > from) std::memcpy(data + (at + from - CONTAINER_HEADER_SIZE), chunk + from, used - from);
  }
  secureWipe(chunk, sizeof chunk);
  if (crc != storedCrc) {
    secureWipe(data, dataLength);
    return false;
  }
  return true;
}
