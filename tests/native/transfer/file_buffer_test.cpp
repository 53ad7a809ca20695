#include "transfer/file_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> contents(const FileBuffer& b) { return std::vector<uint8_t>(b.data, b.data + b.length); }

TEST(FileBuffer, AnEmptyFileStillGetsABuffer) {
  FileBuffer b{};
  ASSERT_TRUE(fileBufferAppend(&b, nullptr, 0));
  EXPECT_NE(b.data, nullptr);
  EXPECT_EQ(b.length, 0u);
  fileBufferFree(&b);
  EXPECT_EQ(b.data, nullptr);
}

// Capacity doubles, so a file of n blocks moves its bytes O(log n) times, not n times; the
// bytes are exactly those appended, in order.
TEST(FileBuffer, GrowsByDoublingAndKeepsEveryByte) {
  FileBuffer b{};
  std::vector<uint8_t> expected;
  size_t growths = 0;
  size_t capacity = 0;
  for (unsigned i = 0; i < 4000; ++i) {
    std::vector<uint8_t> block(i % 3 == 0 ? 16380 : 512, static_cast<uint8_t>(i));
    ASSERT_TRUE(fileBufferAppend(&b, block.data(), block.size()));
    expected.insert(expected.end(), block.begin(), block.end());
    if (b.capacity != capacity) {
      // The first allocation has no earlier capacity to double.
      if (capacity != 0) {
        EXPECT_GE(b.capacity, 2 * capacity);
      }
      capacity = b.capacity;
      ++growths;
    }
  }
  EXPECT_EQ(contents(b), expected);
  // The blocks total 23,215,912 bytes. Doubling from 16380 passes that by the 12th growth (16380 *
  // 2^11 = 33,546,240), so 14 leaves a little room.
  EXPECT_LE(growths, 14u);
  fileBufferFree(&b);
}

// As a receive drives it: each block appended, then the pages ahead faulted in. The touching
// stays inside the block through every growth (past its capacity it would reach into other
// memory), runs ahead of the end, and costs no byte written, the partly written page included.
TEST(FileBuffer, TouchingAheadStaysInsideTheBlockAndKeepsEveryByte) {
  FileBuffer b{};
  std::vector<uint8_t> expected;
  size_t ranAhead = 0;
  for (unsigned i = 0; i < 600; ++i) {  // about 9 MiB: growths from 8 KiB past 8 MiB
    std::vector<uint8_t> block(16380 - i % 5, static_cast<uint8_t>(i * 7 + 1));
    ASSERT_TRUE(fileBufferAppend(&b, block.data(), block.size()));
    expected.insert(expected.end(), block.begin(), block.end());
    fileBufferTouchAhead(&b);
    ASSERT_LE(b.touched, b.capacity) << "block " << i;
    if (b.touched >= b.length + (size_t{128} << 10)) ++ranAhead;
  }
  EXPECT_EQ(contents(b), expected);
  EXPECT_GT(ranAhead, 300u);
  fileBufferFree(&b);
}

TEST(FileBuffer, ALimitIsNeverPassedAndARefusalChangesNothing) {
  FileBuffer b{};
  const std::vector<uint8_t> bytes(100, 7);
  ASSERT_TRUE(fileBufferAppend(&b, bytes.data(), 60, 100));
  ASSERT_TRUE(fileBufferAppend(&b, bytes.data(), 40, 100));
  // Doubling a capacity of 60 would give 120, so growth must stop at the limit.
  EXPECT_LE(b.capacity, 100u);
  const FileBuffer before = b;
  EXPECT_FALSE(fileBufferAppend(&b, bytes.data(), 1, 100));
  // 100 + SIZE_MAX wraps to 99, which a plain comparison of the sum with the limit would accept.
  EXPECT_FALSE(fileBufferAppend(&b, bytes.data(), SIZE_MAX, 100)) << "a count that would wrap";
  EXPECT_EQ(b.data, before.data);
  EXPECT_EQ(b.length, 100u);
  EXPECT_EQ(contents(b), std::vector<uint8_t>(100, 7));
  fileBufferFree(&b);
}

}  // namespace
