// Where a send's file comes from and where a receive's file goes. A transfer reads its blocks
// from a source, in order, as many bytes as a block holds, and appends what arrives to a sink;
// each is a table of functions chosen once (the memory forms below, the caller's array in the
// JNI layer, others of a caller's own) and a context of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/file_buffer.h"
#include "transfer/transfer_result.h"

// A source's length when it is not known before the source ends (a stream): the send ends on
// the first block the source cannot fill, an empty one when it ends at a block's edge.
inline constexpr uint64_t FILE_LENGTH_UNKNOWN = UINT64_MAX;
// What a read returns when the source failed (as opposed to ending).
inline constexpr size_t FILE_READ_FAILED = SIZE_MAX;

struct FileSourceFunctions {
  // Copies up to `count` bytes from `at` into `out` and returns how many it gave: `count` but
  // where the source ends, fewer there, or FILE_READ_FAILED. The transfer asks in order, from 0
  // without gaps (and once more from 0 to restore what it kept, below). Of a source of known
  // length, fewer than asked is a failure too: it ended before its length.
  size_t (*read)(void* context, uint64_t at, uint8_t* out, size_t count);
  // An encrypted send's ciphertext of the `count` bytes at `at`, to hold in their place: null
  // when the source keeps nothing. After a failed send the transfer writes the plain bytes back
  // over what it kept, so the source ends as it began.
  void (*keep)(void* context, uint64_t at, const uint8_t* bytes, size_t count);
  // What a failed read is recorded as: OutOfMemory (TRANSFER_OUT_OF_MEMORY) or LocalFile
  // (TRANSFER_SOURCE_FAILED).
  FailureKind failure;
};

struct FileSource {
  const FileSourceFunctions* functions;
  void* context;
  // Taken when the send starts: exactly this many bytes are sent; or FILE_LENGTH_UNKNOWN.
  uint64_t length;
};

// The payload of the block at `at` of at most `blockSize` bytes: how many bytes are asked of
// the source there.
inline size_t blockAt(const FileSource& source, uint64_t at, size_t blockSize) {
  const uint64_t left = source.length - at;  // a length not known is never reached
  return left < blockSize ? static_cast<size_t>(left) : blockSize;
}

// Reads the block at `at` (blockAt's bytes) into `out`, its length in `*got`. False when the
// source failed or ended before its known length.
bool readSourceBlock(const FileSource& source, uint64_t at, uint8_t* out, size_t blockSize, size_t* got);

struct FileSinkFunctions {
  // Appends `count` bytes (`bytes` may be null when it is 0); false when they could not be
  // kept. The transfer has checked its limit before.
  bool (*append)(void* context, const uint8_t* bytes, size_t count);
  // A hint, while the controller works on the next block, to make room ahead: null for none.
  void (*ahead)(void* context);
  // What a failed append is recorded as: OutOfMemory (TRANSFER_OUT_OF_MEMORY, no ERROR sent)
  // or LocalFile (TRANSFER_SINK_FAILED, the controller told with ERROR 0).
  FailureKind failure;
};

struct FileSink {
  const FileSinkFunctions* functions;
  void* context;
};

// The whole file in memory: a send from `length` bytes at `data` (an encrypted send keeps its
// ciphertext there, in place), a receive into the growing buffer `file`.
FileSource memorySource(uint8_t* data, size_t length);
FileSink memorySink(FileBuffer* file);

// Records a failed read or append as the source's or sink's table says.
void failSource(TransferResult* result, TransferOutcome outcome, const FileSource& source);
void failSink(TransferResult* result, TransferOutcome outcome, const FileSink& sink);
// Whether a failed append is told to the controller (a sink of the caller's; memory that ran
// out leaves as it always did).
inline bool sinkFailureTold(const FileSink& sink) { return sink.functions->failure != FailureKind::OutOfMemory; }
