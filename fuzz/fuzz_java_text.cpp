// copyAsModifiedUtf8 on any bytes: the output is valid modified UTF-8, never longer than the
// input up to its first 0 byte, keeps every valid sequence, and replaces byte for byte.
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "transfer/modified_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  std::vector<char> out(size + 1);
  const size_t written = copyAsModifiedUtf8(input.data(), size, out.data());

  const void* zero = size > 0 ? std::memchr(input.data(), 0, size) : nullptr;
  const size_t textLength = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - input.data()) : size;
  const auto* text = reinterpret_cast<const uint8_t*>(out.data());
  // One output byte per input byte: a valid sequence is copied, an invalid byte becomes '?'.
  FUZZ_CHECK(written == textLength);
  FUZZ_CHECK(out[written] == '\0');
  FUZZ_CHECK(isModifiedUtf8(text, written));
  for (size_t i = 0; i < written; ++i) FUZZ_CHECK(text[i] == input[i] || text[i] == '?');
  // Valid input comes through unchanged.
  if (written > 0 && isModifiedUtf8(input.data(), textLength))
    FUZZ_CHECK(std::memcmp(text, input.data(), written) == 0);
  return 0;
}
