/*
 * Adapts a file held in memory to the source and sink tables, whose functions cast the bare
 * context back to the bytes or the FileBuffer it was paired with, and turns a source's answers
 * into block lengths or failures.
 */
#include "transfer/file_source.h"

#include <cstring>

namespace {

// Has no bounds check and never comes up short: the caller keeps at + count within the length, as
// blockAt does.
size_t readMemory(void* context, uint64_t at, uint8_t* out, size_t count) {
  if (count > 0) std::memcpy(out, static_cast<const uint8_t*>(context) + at, count);
  return count;
}

void keepInMemory(void* context, uint64_t at, const uint8_t* bytes, size_t count) {
  if (count > 0) std::memcpy(static_cast<uint8_t*>(context) + at, bytes, count);
}

bool appendToMemory(void* context, const uint8_t* bytes, size_t count) {
  return fileBufferAppend(static_cast<FileBuffer*>(context), bytes, count);
}

void touchAhead(void* context) { fileBufferTouchAhead(static_cast<FileBuffer*>(context)); }

constexpr FileSourceFunctions MEMORY_SOURCE{readMemory, keepInMemory, FailureKind::OutOfMemory};
constexpr FileSinkFunctions MEMORY_SINK{appendToMemory, touchAhead, FailureKind::OutOfMemory};

void failAs(TransferResult* result, TransferOutcome outcome, FailureKind kind, const char* message) {
  // Memory that ran out is recorded without the outcome and message given here.
  if (kind == FailureKind::OutOfMemory) return failOutOfMemory(result);
  failTransfer(result, outcome, kind, message);
}

}  // namespace

FileSource memorySource(uint8_t* data, size_t length) { return FileSource{&MEMORY_SOURCE, data, length}; }

FileSink memorySink(FileBuffer* file) { return FileSink{&MEMORY_SINK, file}; }

bool readSourceBlock(const FileSource& source, uint64_t at, uint8_t* out, size_t blockSize, size_t* got) {
  const size_t wanted = blockAt(source, at, blockSize);
  const size_t n = source.functions->read(source.context, at, out, wanted);
  if (n == FILE_READ_FAILED || n > wanted) return false;
  // With a known length of 1000 and blocks of 512, the read at 512 wants 488, so 400 is a failure;
  // from a stream, 400 of 512 is the last block.
  if (n < wanted && source.length != FILE_LENGTH_UNKNOWN) return false;
  *got = n;
  return true;
}

void failSource(TransferResult* result, TransferOutcome outcome, const FileSource& source) {
  failAs(result, outcome, source.functions->failure, TRANSFER_SOURCE_FAILED);
}

void failSink(TransferResult* result, TransferOutcome outcome, const FileSink& sink) {
  failAs(result, outcome, sink.functions->failure, TRANSFER_SINK_FAILED);
}
