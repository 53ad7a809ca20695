// The growing heap buffer of a received file, for both transports. Capacity doubles, so a long
// file costs amortised linear time: growing by exactly each block would move the whole file
// again and again, which is quadratic in a long-running heap. The file then goes into its Java
// array in one copy of exactly its length. A transfer moves the cost of the fresh pages out of
// its way with fileBufferTouchAhead, without asking the kernel for huge pages (whose faults may
// compact memory synchronously, at the kernel's settings).
#pragma once

#include <cstddef>
#include <cstdint>

// The largest file a transfer accepts: the largest Java array it has to become.
inline constexpr size_t FILE_BUFFER_LIMIT = 0x7FFFFFFF;

struct FileBuffer {
  uint8_t* data;  // null until the first append, which allocates even for no bytes
  size_t length;
  size_t capacity;
  size_t touched;  // [0, touched) is written or its pages are faulted in already
};

// Appends `count` bytes (`bytes` may be null when it is 0). False when the buffer cannot grow
// (no memory, or the file would pass `limit`); the buffer is then unchanged and still owns
// what it held.
bool fileBufferAppend(FileBuffer* buffer, const uint8_t* bytes, size_t count, size_t limit = FILE_BUFFER_LIMIT);

// Faults in the pages of the next bytes to come, up to a few hundred KiB past the end and
// within the capacity, in steps of tens of KiB (below that it does nothing). For a transfer to
// call while the peer works on the next block (after the ACK), so that each block's copy finds
// its pages ready. Never grows the buffer; a hint that may do nothing.
void fileBufferTouchAhead(FileBuffer* buffer);

// Frees the bytes and leaves an empty buffer.
void fileBufferFree(FileBuffer* buffer);
