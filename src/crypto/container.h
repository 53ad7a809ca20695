// The encrypted container of the data encryption calls. Plain form, for L data bytes:
//   offset 0, 4 bytes: L, big-endian
//   offset 4, 2 bytes: CRC-16 over bytes 0 to L + 5 (header and data) computed with this
//                      field 0, big-endian
//   offset 6, L bytes: the data; then zero bytes up to a whole number of 16-byte blocks.
// Encrypted as a whole with AES-128 in CBC mode from an all-zero chaining value. Nothing random
// enters it, so equal key and data give equal containers (equal data is visible as such).
// The CRC-16 only detects damage and a wrong key; it is no authentication: anyone may build a
// container that opens.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t CONTAINER_HEADER_SIZE = 6;
// The largest Java array: no container is longer.
inline constexpr size_t CONTAINER_MAX_LENGTH = 0x7FFFFFFF;
// The longest data whose container still fits: 16 * floor(max / 16) - 6.
inline constexpr size_t CONTAINER_MAX_DATA_LENGTH = CONTAINER_MAX_LENGTH / 16 * 16 - CONTAINER_HEADER_SIZE;

// The container length for `dataLength` bytes of data (header and data rounded up to whole
// blocks); false when that would exceed CONTAINER_MAX_LENGTH. Cannot wrap for any input.
bool containerLength(size_t dataLength, size_t* length);

// Writes the encrypted container of `data` into `out`, which holds containerLength(dataLength)
// bytes (the caller has checked that it exists). `data` and `out` do not overlap.
void sealContainer(const uint8_t key[16], const uint8_t* data, size_t dataLength, uint8_t* out);

// Opening takes two steps, so that the caller can make the data's buffer once it knows the
// length, and no buffer as large as the container is needed: containerDataLength decrypts the
// first block and gives the stored data length when it fits the container (false otherwise,
// and for anything shorter than the header or longer than CONTAINER_MAX_LENGTH);
// openContainerInto then decrypts header and data, writes the dataLength data bytes to `data`
// and checks the CRC-16 (true when it matches; on a mismatch `data` is cleared). Bytes after
// the data (padding, anything appended) are not examined. A final partial block is read as if
// completed with zero bytes. Neither reads or writes beyond `length` bytes of the container
// or dataLength bytes of `data`.
bool containerDataLength(const uint8_t key[16], const uint8_t* container, size_t length, size_t* dataLength);
bool openContainerInto(const uint8_t key[16], const uint8_t* container, size_t length, uint8_t* data,
                       size_t dataLength);
