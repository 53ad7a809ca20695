// The send's source over the caller's byte[]: its length taken once, each block one region copy
// inside the array, what it keeps written back by region, and a pending exception (a progress
// listener's, when a failed send writes its plain bytes back) set aside around the calls and
// raised again as it was.
#include <gtest/gtest.h>

#include <vector>

#include "fakejni/fake_jni.h"
#include "jni/java_array_source.h"

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

}  // namespace

TEST(JavaArraySource, ReadsEachBlockByOneRegionWithinTheArray) {
  for (size_t size : {0, 1, 512, 1100}) {
    FakeJni f;
    const std::vector<uint8_t> bytes = pattern(size);
    JavaArraySource array{f.env(), f.byteArray(bytes)};
    const FileSource source = javaArraySource(&array);
    ASSERT_EQ(source.length, size);
    f.resetCounts();
    std::vector<uint8_t> read;
    for (uint64_t at = 0; at < size; at += 512) {
      const size_t n = size - at < 512 ? static_cast<size_t>(size - at) : 512;
      uint8_t block[512];
      ASSERT_TRUE(source.functions->read(source.context, at, block, n));
      read.insert(read.end(), block, block + n);
    }
    EXPECT_EQ(read, bytes) << size;
    EXPECT_EQ(f.calls("GetByteArrayRegion"), static_cast<int>((size + 511) / 512)) << size;
    EXPECT_EQ(f.calls("SetByteArrayRegion"), 0);
    EXPECT_JNI_CLEAN(f);
  }
}

TEST(JavaArraySource, KeepsBlocksInPlaceAndMovesAPendingExceptionAside) {
  for (bool pending : {false, true}) {
    FakeJni f;
    std::vector<uint8_t> bytes = pattern(1100);
    jbyteArray a = f.byteArray(bytes);
    JavaArraySource array{f.env(), a};
    const FileSource source = javaArraySource(&array);
    if (pending) f.raise("java/lang/IllegalStateException", "the listener threw");
    const std::vector<uint8_t> kept(76, 0xAB);
    source.functions->keep(source.context, 1024, kept.data(), kept.size());
    uint8_t back[76];
    ASSERT_TRUE(source.functions->read(source.context, 1024, back, sizeof back));
    EXPECT_EQ(std::vector<uint8_t>(back, back + sizeof back), kept);
    std::copy(kept.begin(), kept.end(), bytes.begin() + 1024);
    EXPECT_EQ(f.bytes(a), bytes);
    EXPECT_EQ(f.pending(), pending);
    if (pending) {
      EXPECT_EQ(f.pendingClass(), "java/lang/IllegalStateException");
      EXPECT_EQ(f.pendingMessage(), "the listener threw");
      f.clearException();
    }
    EXPECT_JNI_CLEAN(f);
  }
}
