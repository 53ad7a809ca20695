#include "transfer/file_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {
constexpr size_t FIRST_CAPACITY = 8192;
// How far past the end the pages are made ready, and the least worth a call: a block of 16380
// bytes is four pages, so one call every four blocks, each a few microseconds, in the time the
// peer takes for the next block anyway.
constexpr size_t TOUCH_AHEAD = size_t{256} << 10;
constexpr size_t TOUCH_STEP = size_t{64} << 10;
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
    buffer->touched = buffer->length;  // a block that moved has only what it held faulted in
    buffer->data = static_cast<uint8_t*>(grown);
    buffer->capacity = capacity;
  }
  if (count > 0) std::memcpy(buffer->data + buffer->length, bytes, count);
  buffer->length = needed;
  return true;
}

void fileBufferTouchAhead(FileBuffer* buffer) {
  const size_t from = std::max(buffer->touched, buffer->length);
  const size_t end = std::min(buffer->capacity, buffer->length + TOUCH_AHEAD);
  if (end <= from || end - from < TOUCH_STEP) return;
  platformAdviseLargeBuffer(buffer->data + from, end - from);
  buffer->touched = end;
}

void fileBufferFree(FileBuffer* buffer) {
  std::free(buffer->data);
  *buffer = FileBuffer{};
}
