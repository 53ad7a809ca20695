// Texts that came from the network become valid modified UTF-8 before they reach the VM:
// HotSpot does not check what NewStringUTF or ThrowNew are given, and other VMs abort.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `bytes` up to the first 0 byte or `length` into `out` (capacity at least length + 1),
// replacing every byte that does not start or belong to a valid modified UTF-8 sequence by '?',
// and terminates it. Returns the length written.
size_t copyAsModifiedUtf8(const uint8_t* bytes, size_t length, char* out);
