/*
 * Turns numeric address text into binary and back through two process-wide function pointers.
 * installAddressConversions fills them with the system's functions, or with the fallbacks here,
 * which go through NetAddress and the platform's general conversions. normalizeAddress runs a text
 * through both pointers in turn, so different spellings of one address come out alike; it needs
 * the installation to have happened first.
 */
#include "platform/address_conversions.h"

#include <cstring>

InetPtonFunction inetPtonFn = nullptr;
InetNtopFunction inetNtopFn = nullptr;

namespace {
constexpr size_t FALLBACK_TEXT_LIMIT = 65;  // longer texts are cut
}

int KQ_NET_API fallbackInetPton(int family, const char* text, void* binary) {
  char copy[FALLBACK_TEXT_LIMIT + 1];
  // Reads at most 65 characters, so the terminator lands at copy[65] at the latest, the array's
  // last element.
  size_t n = strnlen(text, FALLBACK_TEXT_LIMIT);
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  if (family != PLATFORM_AF_INET && family != PLATFORM_AF_INET6) return 0;
  NetAddress address{};
  if (platformStringToAddress(family, copy, &address) != 0) return 0;
  // A port or scope that the platform also accepted in the text is dropped.
  std::memcpy(binary, address.address, family == PLATFORM_AF_INET6 ? 16 : 4);
  return 1;
}

const char* KQ_NET_API fallbackInetNtop(int family, const void* binary, char* text, NetTextSize capacity) {
  if (family != PLATFORM_AF_INET && family != PLATFORM_AF_INET6) return nullptr;
  NetAddress address{};
  address.family = family;
  std::memcpy(address.address, binary, family == PLATFORM_AF_INET6 ? 16 : 4);
  return platformAddressToString(address, text, capacity) == 0 ? text : nullptr;
}

bool normalizeAddress(int family, const char* text, char* destination, size_t capacity) {
  if (inetPtonFn == nullptr || inetNtopFn == nullptr) return false;
  unsigned char binary[16] = {};
  if (inetPtonFn(family, text, binary) != 1) return false;
  return inetNtopFn(family, binary, destination, static_cast<NetTextSize>(capacity)) != nullptr;
}

void installAddressConversions() {
  bool found = false;
  InetPtonFunction pton = nullptr;
  InetNtopFunction ntop = nullptr;
  platformLookupAddressConversions(&found, &pton, &ntop);
  if (found) {
    inetNtopFn = ntop;
    inetPtonFn = pton;
  }
  // Each pointer is checked separately, so a system with only one of the functions gets a fallback
  // just for the other.
  if (inetNtopFn == nullptr) inetNtopFn = &fallbackInetNtop;
  if (inetPtonFn == nullptr) inetPtonFn = &fallbackInetPton;
}
