#include "transfer/file_buffer.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {
constexpr size_t FIRST_CAPACITY = 8192;
// From this size on a received file's buffer asks for huge pages: the faults of fresh pages are
// a fifth of a large receive's time otherwise.
constexpr size_t LARGE_CAPACITY = size_t{2} << 20;
}

bool fileBufferAppend(FileBuffer* buffer, const uint8_t* bytes, size_t count, size_t limit) {
  if (count > limit || buffer->length > limit - count) return false;
  const size_t needed = buffer->length + count;
  if (buffer->data == nullptr || needed > buffer->capacity) {
    size_t capacity = buffer->capacity < FIRST_CAPACITY ? FIRST_CAPACITY : buffer->capacity;
    while (capacity < needed) capacity = capacity > limit / 2 ? limit : capacity * 2;
    if (capacity > limit) capacity = limit;
    if (capacity == 0) capacity = 1;  // a limit of 0 still gets a buffer for an empty file
    void* grown = std::realloc(buffer->data, capacity);
    if (grown == nullptr) return false;
    buffer->data = static_cast<uint8_t*>(grown);
    buffer->capacity = capacity;
    if (capacity >= LARGE_CAPACITY) platformAdviseLargeBuffer(grown, capacity);
  }
  if (count > 0) std::memcpy(buffer->data + buffer->length, bytes, count);
  buffer->length = needed;
  return true;
}

void fileBufferFree(FileBuffer* buffer) {
  std::free(buffer->data);
  *buffer = FileBuffer{};
}
