// The source and the sink over the Java side's direct buffer on the fake JNI: the callbacks
// when the buffer is full, at the last block and at the end; a fill that comes back short ends
// the stream; a callback that fails or throws fails the read or the append, and no JNI call is
// made while its exception is pending; a buffer whose address cannot be had is refused.
#include <gtest/gtest.h>

#include <vector>

#include "fakejni/fake_jni.h"
#include "jni/java_buffer_stream.h"

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

constexpr size_t BUFFER = 1024;
constexpr size_t BLOCK = 512;

// What the Java side does with a callback: 'ok', 'fails' (its stream threw, kept on the Java
// side: false or -1) or 'throws' (an exception escapes the method).
enum class Answer { Ok, Fails, Throws };

TEST(JavaBufferStream, ABufferWhoseAddressCannotBeHadIsRefused) {
  FakeJni f;
  f.failNth(FakeJni::Fetch::BufferAddress, 1);
  JavaBufferStream stream;
  EXPECT_FALSE(openJavaBufferStream(&stream, f.env(), f.transferObject(), f.directBuffer(BUFFER), BLOCK));
  EXPECT_TRUE(f.pending());
  EXPECT_EQ(f.pendingClass(), "java/lang/IllegalArgumentException");
  EXPECT_EQ(f.calls("GetMethodID"), 0);
  EXPECT_JNI_CLEAN(f);
}

TEST(JavaBufferStream, ABufferSmallerThanABlockIsRefused) {
  FakeJni f;
  JavaBufferStream stream;
  EXPECT_FALSE(openJavaBufferStream(&stream, f.env(), f.transferObject(), f.directBuffer(BLOCK - 1), BLOCK));
  EXPECT_EQ(f.pendingClass(), "java/lang/IllegalArgumentException");
}

TEST(JavaBufferStream, TheSinkDrainsWhenFullAndAtTheLastBlock) {
  for (size_t size : {0, 100, 512, 1024, 1100, 2048 + 512 + 5}) {
    SCOPED_TRACE(size);
    FakeJni f;
    jobject buffer = f.directBuffer(BUFFER);
    std::vector<uint8_t> drained;
    std::vector<jlong> counts;
    f.onCall = [&](const std::string& name, jlong count) {
      EXPECT_EQ(name, "drainFromNative(I)Z");
      const std::vector<uint8_t>& bytes = f.bufferBytes(buffer);
      drained.insert(drained.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
      counts.push_back(count);
      return 1;
    };
    JavaBufferStream stream;
    ASSERT_TRUE(openJavaBufferStream(&stream, f.env(), f.transferObject(), buffer, BLOCK));
    const FileSink sink = javaBufferSink(&stream);
    const std::vector<uint8_t> file = pattern(size);
    for (size_t at = 0;; at += BLOCK) {
      const size_t n = std::min(BLOCK, size - at);
      ASSERT_TRUE(sink.functions->append(sink.context, file.data() + at, n));
      if (n < BLOCK) break;
    }
    EXPECT_EQ(drained, file) << "all of it drained by the last block";
    for (jlong c : counts) EXPECT_GT(c, 0) << "no empty drain";
    EXPECT_TRUE(finishJavaBufferSink(&stream));
    EXPECT_EQ(stream.moved, size);
    EXPECT_EQ(f.calls("CallBooleanMethod"), static_cast<int>(counts.size())) << "nothing left for the end";
    EXPECT_JNI_CLEAN(f);
  }
}

TEST(JavaBufferStream, ASinkWhoseDrainFailsOrThrowsFailsItsAppend) {
  for (Answer answer : {Answer::Fails, Answer::Throws}) {
    FakeJni f;
    f.onCall = [&](const std::string&, jlong) {
      if (answer == Answer::Throws) f.raise("java/lang/StackOverflowError", "");
      return 0;
    };
    JavaBufferStream stream;
    ASSERT_TRUE(openJavaBufferStream(&stream, f.env(), f.transferObject(), f.directBuffer(BUFFER), BLOCK));
    const FileSink sink = javaBufferSink(&stream);
    const std::vector<uint8_t> block = pattern(BLOCK);
    ASSERT_TRUE(sink.functions->append(sink.context, block.data(), BLOCK));
    ASSERT_TRUE(sink.functions->append(sink.context, block.data(), BLOCK));
    EXPECT_FALSE(sink.functions->append(sink.context, block.data(), BLOCK)) << "the full buffer's drain";
    EXPECT_EQ(sink.functions->failure, FailureKind::LocalFile);
    EXPECT_EQ(f.pending(), answer == Answer::Throws);
    // Called again (as no transfer does after a failure): no Java call while it is pending.
    EXPECT_FALSE(sink.functions->append(sink.context, block.data(), 10));
    EXPECT_EQ(f.calls("CallBooleanMethod"), answer == Answer::Throws ? 1 : 2);
    EXPECT_JNI_CLEAN(f);
  }
}

TEST(JavaBufferStream, TheSourceGivesBlocksAcrossFillsAndEndsWhereAFillComesBackShort) {
  for (size_t size : {0, 100, 512, 1024, 1100, 3000}) {
    SCOPED_TRACE(size);
    FakeJni f;
    jobject buffer = f.directBuffer(BUFFER);
    const std::vector<uint8_t> file = pattern(size);
    size_t filled = 0;
    f.onCall = [&](const std::string& name, jlong) {
      EXPECT_EQ(name, "fillFromNative()I");
      const size_t n = std::min(BUFFER, size - filled);
      std::copy(file.begin() + static_cast<long>(filled), file.begin() + static_cast<long>(filled + n),
                f.bufferBytes(buffer).begin());
      filled += n;
      return static_cast<jint>(n);
    };
    JavaBufferStream stream;
    ASSERT_TRUE(openJavaBufferStream(&stream, f.env(), f.transferObject(), buffer, 0));
    const FileSource source = javaBufferSource(&stream, FILE_LENGTH_UNKNOWN);
    EXPECT_EQ(source.length, FILE_LENGTH_UNKNOWN);
    EXPECT_EQ(source.functions->keep, nullptr) << "only read";
    std::vector<uint8_t> read;
    for (int blocks = 0; blocks < 20; ++blocks) {
      uint8_t out[BLOCK];
      const size_t n = source.functions->read(source.context, read.size(), out, BLOCK);
      ASSERT_NE(n, FILE_READ_FAILED);
      read.insert(read.end(), out, out + n);
      if (n < BLOCK) break;
    }
    EXPECT_EQ(read, file);
    EXPECT_EQ(f.calls("CallIntMethod"), static_cast<int>(size / BUFFER + 1)) << "one fill a buffer";
    EXPECT_JNI_CLEAN(f);
  }
}

TEST(JavaBufferStream, ASourceWhoseFillFailsOrThrowsFailsItsRead) {
  for (Answer answer : {Answer::Fails, Answer::Throws}) {
    FakeJni f;
    int fills = 0;
    f.onCall = [&](const std::string&, jlong) {
      if (++fills == 1) return static_cast<jint>(BUFFER);
      if (answer == Answer::Throws) f.raise("java/lang/OutOfMemoryError", "Java heap space");
      return -1;
    };
    JavaBufferStream stream;
    ASSERT_TRUE(openJavaBufferStream(&stream, f.env(), f.transferObject(), f.directBuffer(BUFFER), 0));
    const FileSource source = javaBufferSource(&stream, 5000);
    uint8_t out[BLOCK];
    EXPECT_EQ(source.functions->read(source.context, 0, out, BLOCK), BLOCK);
    EXPECT_EQ(source.functions->read(source.context, BLOCK, out, BLOCK), BLOCK);
    EXPECT_EQ(source.functions->read(source.context, 2 * BLOCK, out, BLOCK), FILE_READ_FAILED);
    EXPECT_EQ(f.pending(), answer == Answer::Throws);
    EXPECT_EQ(source.functions->read(source.context, 2 * BLOCK, out, BLOCK), FILE_READ_FAILED);
    EXPECT_EQ(f.calls("CallIntMethod"), answer == Answer::Throws ? 2 : 3) << "none while it is pending";
    EXPECT_JNI_CLEAN(f);
  }
}

}  // namespace
