#include <gtest/gtest.h>

#include <cstdint>

#include "crypto/container.h"
#include "crypto/record_reference.h"

using namespace crypto_test;

namespace {

Bytes seal(const Block& key, const Bytes& data) {
  size_t length = 0;
  EXPECT_TRUE(containerLength(data.size(), &length));
  Bytes out(length, 0xEE);  // exactly the container's size, so that a write past it shows
  sealContainer(key.data(), data.data(), data.size(), out.data());
  return out;
}

// The verdict and the data; a refused container's data cleared.
std::optional<Bytes> open(const Block& key, const Bytes& container) {
  size_t dataLength = 0;
  if (!containerDataLength(key.data(), container.data(), container.size(), &dataLength)) return std::nullopt;
  EXPECT_LE(dataLength, container.size() - CONTAINER_HEADER_SIZE);
  Bytes data(dataLength, 0xEE);
  if (openContainerInto(key.data(), container.data(), container.size(), data.data(), dataLength)) return data;
  EXPECT_EQ(data, Bytes(dataLength, 0)) << "the data of a refused container is cleared";
  return std::nullopt;
}

}  // namespace

TEST(ContainerLength, RoundsHeaderAndDataUpToBlocksAndRefusesWhatNoJavaArrayHolds) {
  struct {
    size_t data;
    bool fits;
    size_t length;
  } cases[] = {
      {0, true, 16},
      {10, true, 16},
      {11, true, 32},
      {26, true, 32},
      {27, true, 48},
      {CONTAINER_MAX_DATA_LENGTH, true, 0x7FFFFFF0},
      {CONTAINER_MAX_DATA_LENGTH + 1, false, 0},
      {0x7FFFFFFF, false, 0},
      {0xFFFFFFFF, false, 0},
      {SIZE_MAX - 5, false, 0},  // data + 6 would wrap to 0
      {SIZE_MAX, false, 0},
  };
  EXPECT_EQ(CONTAINER_MAX_DATA_LENGTH, size_t{0x7FFFFFEA});
  for (const auto& c : cases) {
    size_t length = 12345;
    EXPECT_EQ(containerLength(c.data, &length), c.fits) << c.data;
    EXPECT_EQ(length, c.fits ? c.length : 12345u) << c.data;
  }
}

TEST(Container, SealsAsTheLayoutDefinesAndOpensAgain) {
  for (size_t n = 0; n < 300; ++n) {
    const Block key = randomBlock();
    const size_t length = n < 100 ? n : randomSize(100, 5000);
    const Bytes data = randomBytes(length);
    const Bytes container = seal(key, data);
    ASSERT_EQ(container, referenceContainer(key.data(), data)) << "data of " << length << " bytes";
    EXPECT_EQ(open(key, container), data);
  }
}

TEST(Container, EqualKeyAndDataGiveEqualContainers) {
  const Block key = randomBlock();
  const Bytes data = randomBytes(40);
  EXPECT_EQ(seal(key, data), seal(key, data));
}

TEST(Container, AppendedBytesAreIgnored) {
  const Block key = randomBlock();
  for (size_t n : {0, 10, 11, 33}) {
    const Bytes data = randomBytes(n);
    const Bytes container = seal(key, data);
    for (size_t extra : {1, 5, 15, 16, 17, 48}) {
      Bytes longer = container;
      const Bytes tail = randomBytes(extra);
      longer.insert(longer.end(), tail.begin(), tail.end());
      EXPECT_EQ(open(key, longer), data) << n << " + " << extra;
    }
  }
}

// Damaged, truncated and foreign containers: the verdict and the data agree with opening them by
// the layout's definition (almost always a refusal; a CRC may match by chance).
TEST(Container, DamagedTruncatedAndForeignContainersAgreeWithTheDefinition) {
  const Block key = randomBlock();
  const Bytes data = randomBytes(37);
  const Bytes container = seal(key, data);
  for (size_t bit = 0; bit < container.size() * 8; ++bit) {
    Bytes damaged = container;
    damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
    EXPECT_EQ(open(key, damaged), referenceOpen(key.data(), damaged)) << "bit " << bit;
  }
  for (size_t cut = 0; cut <= container.size(); ++cut) {
    const Bytes truncated(container.begin(), container.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_EQ(open(key, truncated), referenceOpen(key.data(), truncated)) << "cut to " << cut;
  }
  const Block other = randomBlock();
  EXPECT_EQ(open(other, container), referenceOpen(other.data(), container));
  EXPECT_EQ(open(other, container), std::nullopt);
  for (int i = 0; i < 200; ++i) {
    const Bytes garbage = randomBytes(randomSize(0, 80));
    EXPECT_EQ(open(key, garbage), referenceOpen(key.data(), garbage)) << garbage.size() << " bytes";
  }
}

// Stored lengths near the top of the 32-bit range must not wrap the check "length fits".
TEST(Container, StoredLengthsBeyondTheContainerAreRefusedWithoutWrapping) {
  const Block key = randomBlock();
  const Bytes data = randomBytes(26);  // a 32-byte container: 26 data bytes fit, 27 do not
  for (uint32_t stored : {27u, 28u, 100u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF9u, 0xFFFFFFFAu, 0xFFFFFFFFu}) {
    Bytes plain = plainContainer(stored, 0, data);
    // The CRC as it would be over the 32 bytes, so that only the length check can refuse.
    const uint16_t crc = referenceCrc16(plain.data(), plain.size());
    plain = plainContainer(stored, crc, data);
    EXPECT_EQ(open(key, cbcZeroIv(key.data(), plain, true)), std::nullopt) << stored;
  }
  Bytes plain = plainContainer(26, 0, data);
  plain = plainContainer(26, referenceCrc16(plain.data(), 32), data);
  EXPECT_EQ(open(key, cbcZeroIv(key.data(), plain, true)), data) << "a length that just fits";
}

TEST(Container, AnythingShorterThanTheHeaderIsRefused) {
  const Block key = randomBlock();
  for (size_t n = 0; n < CONTAINER_HEADER_SIZE; ++n) {
    EXPECT_EQ(open(key, Bytes(n, 0)), std::nullopt) << n;
  }
}

// Cut to 6 to 16 bytes, the container of no data opens as its definition says: the partial
// block is completed with zeros.
TEST(Container, ASixByteContainerOfNoDataOpens) {
  const Block key = randomBlock();
  const Bytes full = seal(key, {});
  for (size_t n = CONTAINER_HEADER_SIZE; n <= 16; ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(open(key, cut), referenceOpen(key.data(), cut)) << n;
  }
  EXPECT_EQ(open(key, full), Bytes{});
}

// Data over several of the streaming form's pieces, with whole and partial blocks appended and
// single bytes changed anywhere.
TEST(Container, StreamingOpenAgreesOverManyPieces) {
  const Block key = randomBlock();
  for (size_t length : {4074, 4090, 4091, 4106, 8186, 8192, 20000, 65536}) {
    SCOPED_TRACE(length);
    const Bytes data = randomBytes(length);
    Bytes sealed = seal(key, data);
    EXPECT_EQ(open(key, sealed), data);
    for (size_t extra : {1, 15, 16, 33}) {
      Bytes longer = sealed;
      const Bytes tail = randomBytes(extra);
      longer.insert(longer.end(), tail.begin(), tail.end());
      EXPECT_EQ(open(key, longer), data) << extra;
    }
    Bytes damaged = sealed;
    damaged[randomSize(0, damaged.size() - 1)] ^= 0x10;
    open(key, damaged);
  }
}
