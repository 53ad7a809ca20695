// Hex pair decoding against strtoul, which the decoder is meant to agree with: a pair is valid
// exactly when strtoul in base 16 consumes both characters, and the byte is its value's low 8 bits.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "jni/hex_text.h"

namespace {

bool strtoulPair(uint8_t high, uint8_t low, uint8_t* out) {
  const char text[3] = {static_cast<char>(high), static_cast<char>(low), '\0'};
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  if (end != text + 2) return false;
  *out = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input as one hex text, into a buffer of exactly size / 2 bytes.
  std::vector<uint8_t> decoded(size / 2);
  const bool valid = decodeHex(data, size, decoded.data());

  bool expectedValid = true;
  for (size_t i = 0; i < size / 2; ++i) {
    uint8_t mine = 0;
    uint8_t reference = 0;
    const bool pairValid = decodeHexPair(data[2 * i], data[2 * i + 1], &mine);
    const bool referenceValid = strtoulPair(data[2 * i], data[2 * i + 1], &reference);
    FUZZ_CHECK(pairValid == referenceValid);
    if (!pairValid) {
      expectedValid = false;
      break;
    }
    FUZZ_CHECK(mine == reference);
    FUZZ_CHECK(decoded[i] == mine);
  }
  FUZZ_CHECK(valid == expectedValid);

  // Encoding what was decoded and decoding it again is the identity.
  if (valid) {
    std::vector<uint8_t> text(2 * decoded.size());
    encodeHex(decoded.data(), decoded.size(), text.data());
    std::vector<uint8_t> again(decoded.size());
    FUZZ_CHECK(decodeHex(text.data(), text.size(), again.data()));
    FUZZ_CHECK(again == decoded);
  }
  return 0;
}
