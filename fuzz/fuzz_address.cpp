// Address normalising, with the system's conversions and with the fallbacks. The first input
// byte chooses the family and the output capacity; the rest is the address text.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/address_conversions.h"

namespace {

// Exactly `capacity` bytes on the heap, so that ASan sees any write past them.
bool normalizeInto(int family, const char* text, size_t capacity, std::string* out) {
  std::vector<char> destination(capacity);
  if (!normalizeAddress(family, text, destination.data(), capacity)) return false;
  const void* zero = std::memchr(destination.data(), 0, capacity);
  FUZZ_CHECK(zero != nullptr);
  out->assign(destination.data());
  return true;
}

void checkFallbacks(int family, const char* text, size_t capacity) {
  uint8_t binary[16] = {};
  if (fallbackInetPton(family, text, binary) != 1) return;
  const size_t bytes = family == PLATFORM_AF_INET6 ? 16 : 4;
  std::vector<char> shortText(capacity);
  if (fallbackInetNtop(family, binary, shortText.data(), static_cast<NetTextSize>(capacity)) != nullptr) {
    FUZZ_CHECK(std::memchr(shortText.data(), 0, capacity) != nullptr);
  }
  // What one fallback writes the other reads back to the same address.
  char full[64];
  FUZZ_CHECK(fallbackInetNtop(family, binary, full, sizeof full) == full);
  uint8_t again[16] = {};
  FUZZ_CHECK(fallbackInetPton(family, full, again) == 1);
  FUZZ_CHECK(std::memcmp(binary, again, bytes) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (installAddressConversions(), true);
  (void)installed;
  if (size < 1) return 0;
  const int family = (data[0] & 1) != 0 ? PLATFORM_AF_INET6 : PLATFORM_AF_INET;
  const size_t capacity = 1 + (data[0] >> 1) % 64;  // 1 to 64, around both normal-form lengths
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // cut at a 0 byte

  std::string normal;
  if (normalizeInto(family, text.c_str(), capacity, &normal)) {
    // The normal form is a fixed point.
    std::string twice;
    FUZZ_CHECK(normalizeInto(family, normal.c_str(), 64, &twice));
    FUZZ_CHECK(twice == normal);
  }
  checkFallbacks(family, text.c_str(), capacity);
  return 0;
}
