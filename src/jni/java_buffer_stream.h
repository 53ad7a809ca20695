// A send's source and a receive's sink over one direct buffer that the Java side owns for the
// call (at most 1 MiB): the file passes through it, never through a Java array of the whole
// file. The sink gathers arriving blocks in the buffer and has the Java side drain it (write it
// to its file, stream or channel) when the next block would not fit, and at the last block,
// before that block is acknowledged. The source has the Java side fill the buffer and hands the
// transfer its blocks from there; a fill that comes back short is the stream's end.
//
// The Java side's callbacks are private methods of the ControllerTransfer object:
//   boolean drainFromNative(int count)  writes the buffer's first `count` bytes; false: failed
//   int fillFromNative()                fills the buffer from its start as far as the stream
//                                       goes; the bytes in it, -1: failed
// Each catches what its stream throws and keeps it (the cause of the exception the call then
// throws): the core records the failure as LocalFile and tells the controller.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "transfer/file_source.h"

struct JavaBufferStream {
  JNIEnv* env;
  jobject self;
  jmethodID callback;
  uint8_t* bytes;
  size_t capacity;
  size_t have;        // bytes in the buffer: gathered and not drained, or filled and not given
  size_t given;       // a source's bytes of the buffer handed on already
  bool ended;         // a source's last fill came back short
  size_t lastBelow;   // a sink's block size: a shorter block is the last
  uint64_t moved;     // bytes handed on or drained in all
};

// Hooks the buffer and the callback up, for a sink of blocks of `blockSize` bytes (a source:
// 0). False with an exception pending when the buffer's address or capacity cannot be had or
// the method not found.
bool openJavaBufferStream(JavaBufferStream* stream, JNIEnv* env, jobject self, jobject buffer, size_t blockSize);

// The source over `stream`, of `length` bytes or FILE_LENGTH_UNKNOWN; it keeps nothing, so an
// encrypted send only reads.
FileSource javaBufferSource(JavaBufferStream* stream, uint64_t length);
FileSink javaBufferSink(JavaBufferStream* stream);

// After a receive that succeeded: drains what the buffer still holds. False when that failed.
bool finishJavaBufferSink(JavaBufferStream* stream);
