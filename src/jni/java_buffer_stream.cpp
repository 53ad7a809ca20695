/*
 * Moves a transfer's bytes between native code and a Java stream through one direct buffer,
 * calling back into Java when the buffer has to be filled or emptied. openJavaBufferStream must
 * succeed first; javaBufferSource or javaBufferSink then wraps the same stream, whose counters
 * carry the buffer's state from one call to the next. A stream opened with block size 0 holds the
 * fill callback, any other the drain callback, so it serves one direction only.
 */
#include "jni/java_buffer_stream.h"

#include <cstring>

#include "jni/java_exceptions.h"

namespace {

constexpr const char* DRAIN_METHOD = "drainFromNative";
constexpr const char* DRAIN_SIGNATURE = "(I)Z";
constexpr const char* FILL_METHOD = "fillFromNative";
constexpr const char* FILL_SIGNATURE = "()I";

// No Java call is made with an exception pending (a progress listener's, which stops the
// transfer anyway): the callback counts as failed, and that exception stands.
bool drain(JavaBufferStream* s) {
  if (s->have == 0) return true;
  JNIEnv* env = s->env;
  if (env->ExceptionCheck()) return false;
  const jboolean ok = env->CallBooleanMethod(s->self, s->callback, static_cast<jint>(s->have));
  if (env->ExceptionCheck() || ok == JNI_FALSE) return false;
  s->moved += s->have;
  s->have = 0;
  return true;
}

bool fill(JavaBufferStream* s) {
  JNIEnv* env = s->env;
  if (env->ExceptionCheck()) return false;
  const jint n = env->CallIntMethod(s->self, s->callback);
  // A count above the capacity is refused, because readBuffer relies on it to stay inside the
  // buffer.
  if (env->ExceptionCheck() || n < 0 || static_cast<size_t>(n) > s->capacity) return false;
  s->have = static_cast<size_t>(n);
  s->given = 0;
  // With a capacity of 1000, a fill of 400 ends the stream. A fill of 1000 does not, so a stream
  // of exactly that size needs another fill, returning 0, before its end is seen.
  s->ended = s->have < s->capacity;
  return true;
}

size_t readBuffer(void* context, uint64_t, uint8_t* out, size_t count) {
  auto* s = static_cast<JavaBufferStream*>(context);
  size_t done = 0;
  while (done < count) {
    if (s->given == s->have) {
      if (s->ended) break;
      if (!fill(s)) return FILE_READ_FAILED;
      continue;
    }
    const size_t n = count - done < s->have - s->given ? count - done : s->have - s->given;
    std::memcpy(out + done, s->bytes + s->given, n);
    s->given += n;
    done += n;
  }
  s->moved += done;
  return done;
}

bool appendToBuffer(void* context, const uint8_t* bytes, size_t count) {
  auto* s = static_cast<JavaBufferStream*>(context);
  // With a capacity of 1000 and blocks of 400, the third block finds 800 bytes held, so the buffer
  // is drained and the block lands at its start. openJavaBufferStream made sure that a whole block
  // fits then.
  if (s->have + count > s->capacity && !drain(s)) return false;
  if (count > 0) std::memcpy(s->bytes + s->have, bytes, count);
  s->have += count;
  // The last block is drained before its ACK, so a stream that fails then is told too.
  return count >= s->lastBelow || drain(s);
}

constexpr FileSourceFunctions BUFFER_SOURCE{readBuffer, nullptr, FailureKind::LocalFile};
constexpr FileSinkFunctions BUFFER_SINK{appendToBuffer, nullptr, FailureKind::LocalFile};

}  // namespace

bool openJavaBufferStream(JavaBufferStream* stream, JNIEnv* env, jobject self, jobject buffer, size_t blockSize) {
  *stream = JavaBufferStream{env, self, nullptr, nullptr, 0, 0, 0, false, blockSize, 0};
  auto* bytes = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer));
  const jlong capacity = env->GetDirectBufferCapacity(buffer);
  // A buffer that cannot hold a whole block is refused too (the Java side's are 1 MiB).
  if (bytes == nullptr || capacity < static_cast<jlong>(blockSize) || capacity <= 0) {
    throwJavaException(env, ILLEGAL_ARGUMENT_EXCEPTION, "not a direct buffer");
    return false;
  }
  jclass cls = env->GetObjectClass(self);
  const bool sink = blockSize > 0;
  stream->callback = env->GetMethodID(cls, sink ? DRAIN_METHOD : FILL_METHOD, sink ? DRAIN_SIGNATURE : FILL_SIGNATURE);
  env->DeleteLocalRef(cls);
  if (stream->callback == nullptr) return false;
  stream->bytes = bytes;
  stream->capacity = static_cast<size_t>(capacity);
  return true;
}

FileSource javaBufferSource(JavaBufferStream* stream, uint64_t length) {
  return FileSource{&BUFFER_SOURCE, stream, length};
}

FileSink javaBufferSink(JavaBufferStream* stream) { return FileSink{&BUFFER_SINK, stream}; }

// Calls no Java code when the last block was already drained, since drain succeeds at once on an
// empty buffer.
bool finishJavaBufferSink(JavaBufferStream* stream) { return drain(stream); }
