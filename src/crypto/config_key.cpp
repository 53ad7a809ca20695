#include "crypto/config_key.h"

#include <cstring>

#include "crypto/aes.h"
#include "byte_order.h"
#include "crypto/crc16.h"
#include "crypto/library_key.h"
#include "crypto/md5.h"
#include "crypto/wipe.h"

namespace {

constexpr size_t CRC_OFFSET = 0;
constexpr size_t PW_HASH_OFFSET = 2;
constexpr size_t CRYPT_ACTIVE_OFFSET = 18;

void writeRecord(const ConfigKey& record, uint8_t out[CONFIG_KEY_RECORD_SIZE]) {
  writeU16(out + CRC_OFFSET, record.crc);
  std::memcpy(out + PW_HASH_OFFSET, record.pwHash, sizeof record.pwHash);
  writeU32(out + CRYPT_ACTIVE_OFFSET, record.cryptActive);
}

ConfigKey readRecord(const uint8_t in[CONFIG_KEY_RECORD_SIZE]) {
  ConfigKey record{};
  record.crc = readU16(in + CRC_OFFSET);
  std::memcpy(record.pwHash, in + PW_HASH_OFFSET, sizeof record.pwHash);
  record.cryptActive = readU32(in + CRYPT_ACTIVE_OFFSET);
  return record;
}

// The CRC-16 of the record's bytes with the crc field 0.
uint16_t recordCrc(uint8_t bytes[CONFIG_KEY_RECORD_SIZE]) {
  writeU16(bytes + CRC_OFFSET, 0);
  return crc16(bytes, CONFIG_KEY_RECORD_SIZE);
}

}  // namespace

ConfigKey configKeyForPassword(const uint8_t* password, size_t length, bool cryptActive) {
  ConfigKey record{};
  Md5Context md5;
  md5Init(&md5);
  md5Update(&md5, password, length);
  md5Final(record.pwHash, &md5);
  record.cryptActive = cryptActive ? 1 : 0;
  return record;
}

void sealConfigKey(ConfigKey* record, uint8_t sealed[CONFIG_KEY_SEALED_SIZE]) {
  uint8_t bytes[CONFIG_KEY_RECORD_SIZE];
  writeRecord(*record, bytes);
  record->crc = recordCrc(bytes);
  writeU16(bytes + CRC_OFFSET, record->crc);

  KeyBuffer key;
  loadLibraryKey(key.bytes);
  AesContext context;
  aesSetEncryptKey(key.bytes, &context);
  // The 6 bytes of the final partial block are completed with zeros: 32 bytes out.
  aesCbcCrypt(bytes, sealed, CONFIG_KEY_RECORD_SIZE, &context, AES_ENCRYPT);
  // The plain record holds the password's digest.
  secureWipe(bytes, sizeof bytes);
}

bool openConfigKey(const uint8_t sealed[CONFIG_KEY_SEALED_SIZE], ConfigKey* record) {
  KeyBuffer key;
  loadLibraryKey(key.bytes);
  AesContext context;
  aesSetDecryptKey(key.bytes, &context);
  // Both blocks are decrypted; only the first 22 bytes are kept, the rest is not examined.
  uint8_t bytes[CONFIG_KEY_RECORD_SIZE];
  aesCbcCrypt(sealed, bytes, CONFIG_KEY_RECORD_SIZE, &context, AES_DECRYPT);

  const uint16_t stored = readU16(bytes + CRC_OFFSET);
  const uint16_t computed = recordCrc(bytes);
  writeU16(bytes + CRC_OFFSET, computed);
  *record = readRecord(bytes);
  secureWipe(bytes, sizeof bytes);
  return stored == computed;
}
