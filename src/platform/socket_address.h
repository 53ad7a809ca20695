// Conversions between NetAddress and the sockets API's address records, shared by both sides
// of the platform layer. Include it after the side's own socket headers: it names the BSD
// records (sockaddr_in, sockaddr_in6, sockaddr_storage), which POSIX and WinSock both have.
#pragma once

#include <cstring>

#include "platform/platform.h"

namespace platform_detail {

// Fills *out from in; returns the length of the record to hand to the sockets call.
inline int toSockaddr(const NetAddress& in, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  if (in.family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(in.port);
    std::memcpy(&a->sin6_addr, in.address, 16);
    a->sin6_scope_id = in.scopeId;
    return static_cast<int>(sizeof(sockaddr_in6));
  }
  auto* a = reinterpret_cast<sockaddr_in*>(out);
  a->sin_family = AF_INET;
  a->sin_port = htons(in.port);
  std::memcpy(&a->sin_addr, in.address, 4);
  return static_cast<int>(sizeof(sockaddr_in));
}

inline void fromSockaddr(const sockaddr_storage& in, NetAddress* out) {
  std::memset(out, 0, sizeof *out);
  if (in.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&in);
    out->family = AF_INET6;
    out->port = ntohs(a->sin6_port);
    std::memcpy(out->address, &a->sin6_addr, 16);
    out->scopeId = a->sin6_scope_id;
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&in);
    out->family = AF_INET;
    out->port = ntohs(a->sin_port);
    std::memcpy(out->address, &a->sin_addr, 4);
  }
}

}  // namespace platform_detail
