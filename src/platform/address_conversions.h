// The two process-wide address conversions, set by init: the system's inet_pton and
// inet_ntop, or the fallbacks below where the system lacks them. Null until init has run.
#pragma once

#include "platform/platform.h"

#include <cstddef>

extern InetPtonFunction inetPtonFn;
extern InetNtopFunction inetNtopFn;

// Fallbacks over the platform's general numeric conversions (WSAStringToAddressA and
// WSAAddressToStringA on Windows), with the signatures of inet_pton and inet_ntop.
int KQ_NET_API fallbackInetPton(int family, const char* text, void* binary);
const char* KQ_NET_API fallbackInetNtop(int family, const void* binary, char* text, NetTextSize capacity);

// Converts `text` to an address of `family` and back into `destination` (`capacity` bytes with
// the terminator): true when it was an address of that family and its normal form fits.
// False before init has installed the conversions.
bool normalizeAddress(int family, const char* text, char* destination, size_t capacity);

// Installs the conversions as init does: the system's where found, fallbacks for the rest.
void installAddressConversions();
