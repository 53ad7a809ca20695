/*
 * Checks that the masked library key unmasks to the key the build wrote, and that the mask is its
 * own inverse and follows a linear formula by position.
 */
#include <gtest/gtest.h>

#include "crypto/crypto_test_support.h"
#include "crypto/library_key.h"

using namespace crypto_test;

TEST(LibraryKey, UnmasksToTheKeyOfThisBuildTree) {
  const Block key = buildTreeLibraryKey();
  Block loaded{};
  loadLibraryKey(loaded.data());
  EXPECT_EQ(loaded, key);

  // Unmasking works in place, so the masked bytes are copied first.
  Block copy{};
  std::copy(libraryKeyMasked, libraryKeyMasked + 16, copy.begin());
  unmaskKey(copy.data());
  EXPECT_EQ(copy, key);
}

TEST(LibraryKey, MaskChangesEveryByteAndUndoesItself) {
  const Block key = buildTreeLibraryKey();
  for (size_t i = 0; i < 16; ++i) EXPECT_NE(libraryKeyMasked[i], key[i]) << "byte " << i << " is not masked";
  const Block data = randomBlock();
  Block buffer = data;
  unmaskKey(buffer.data());
  EXPECT_NE(buffer, data);
  unmaskKey(buffer.data());
  EXPECT_EQ(buffer, data);
}

TEST(LibraryKey, MaskIsAffineInTheBytePosition) {
  // Zeros as input bring out the mask bytes themselves, compared modulo 256 because of the cast.
  Block zeros{};
  unmaskKey(zeros.data());
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(zeros[i], static_cast<uint8_t>(LIBRARY_KEY_MASK_FACTOR * i + LIBRARY_KEY_MASK_OFFSET)) << i;
  }
}
