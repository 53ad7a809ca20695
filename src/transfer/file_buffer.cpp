#include "transfer/file_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t FIRST_CAPACITY = 4096;
}

bool fileBufferAppend(FileBuffer* buffer, const uint8_t* bytes, size_t count, size_t limit) {
  if (count > limit || buffer->length > limit - count) return false;
  const size_t needed = buffer->length + count;
  if (needed > buffer->capacity) {
    size_t capacity = buffer->capacity < FIRST_CAPACITY ? FIRST_CAPACITY : buffer->capacity;
    while (capacity < needed) capacity = capacity > limit / 2 ? limit : capacity * 2;
    if (capacity > limit) capacity = limit;
    void* grown = std::realloc(buffer->data, capacity);
    if (grown == nullptr) return false;
    buffer->data = static_cast<uint8_t*>(grown);
    buffer->capacity = capacity;
  }
  if (count > 0) std::memcpy(buffer->data + buffer->length, bytes, count);
  buffer->length = needed;
  return true;
}

void fileBufferFree(FileBuffer* buffer) {
  std::free(buffer->data);
  *buffer = FileBuffer{};
}
