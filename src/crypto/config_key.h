// The configuration key: a 22-byte record of a password's MD5 digest and the encryption flag,
// guarded by a CRC-16 and sealed under the library key with AES-128 in CBC mode (from an
// all-zero chaining value) into 32 bytes; the key text is their 64 hexadecimal characters.
//   record offset 0, 2 bytes:  crc, CRC-16 over the 22 bytes computed with this field 0, big-endian
//   record offset 2, 16 bytes: pwHash, MD5 of the password text
//   record offset 18, 4 bytes: cryptActive, 1 or 0 when written, active whenever nonzero, big-endian
// Nothing random enters a key text: equal password and flag give equal texts. The CRC-16 is the
// only check; it tells a damaged text or one of another library key, and authenticates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t CONFIG_KEY_RECORD_SIZE = 22;
inline constexpr size_t CONFIG_KEY_SEALED_SIZE = 32;
inline constexpr size_t CONFIG_KEY_TEXT_SIZE = 64;

struct ConfigKey {
  uint16_t crc;
  uint8_t pwHash[16];
  uint32_t cryptActive;
};

// The record for a password text (its bytes, without terminator) and the flag; crc is left 0.
ConfigKey configKeyForPassword(const uint8_t* password, size_t length, bool cryptActive);

// Sets record->crc and writes the 32 sealed bytes, under the library key.
void sealConfigKey(ConfigKey* record, uint8_t sealed[CONFIG_KEY_SEALED_SIZE]);

// Decrypts 32 sealed bytes under the library key into *record (crc: the computed value) and
// tells whether the stored CRC-16 matches.
bool openConfigKey(const uint8_t sealed[CONFIG_KEY_SEALED_SIZE], ConfigKey* record);
