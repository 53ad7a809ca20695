// Windows side of the platform layer, over WinSock 2. Waits use select: on Windows an fd_set
// is a list of socket handles, not a bit map, so no handle value can overflow it.
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mswsock.h>

#include "platform/sliced_wait.h"
#include "platform/socket_address.h"

#include <climits>
#include <cstring>
#include <string>

const int PLATFORM_AF_INET = AF_INET;
const int PLATFORM_AF_INET6 = AF_INET6;

namespace {

using platform_detail::fromSockaddr;
using platform_detail::toSockaddr;

// The size of the socket-address buffers the conversions get.
constexpr int SOCKADDR_BUFFER_SIZE = 128;
static_assert(sizeof(SOCKADDR_STORAGE) == SOCKADDR_BUFFER_SIZE);

SOCKET handle(PlatformSocket socket) { return static_cast<SOCKET>(socket); }

PlatformSocket fromHandle(SOCKET s) {
  if (s == INVALID_SOCKET) return PLATFORM_INVALID_SOCKET;
  // Child processes of the VM must not inherit the socket (and keep its port).
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<PlatformSocket>(s);
}

// WinSock counts lengths in int.
int clampLength(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

IoStatus waitFor(PlatformSocket socket, bool writable, const WaitTime* timeout) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(handle(socket), &ready);
  // A failed connect shows in the exception set only; it counts as ready, and the following
  // call reports the error.
  FD_SET(handle(socket), &failed);
  timeval limit{};
  if (timeout != nullptr) {
    long long us = static_cast<long long>(timeout->seconds) * 1000000 + timeout->microseconds;
    if (us < 0) us = 0;
    if (us > static_cast<long long>(LONG_MAX) * 1000000) us = static_cast<long long>(LONG_MAX) * 1000000;
    limit.tv_sec = static_cast<long>(us / 1000000);
    limit.tv_usec = static_cast<long>(us % 1000000);
  }
  int rc = select(0, writable ? nullptr : &ready, writable ? &ready : nullptr, &failed,
                  timeout == nullptr ? nullptr : &limit);
  if (rc == SOCKET_ERROR) return IoStatus::Failed;
  return rc == 0 ? IoStatus::TimedOut : IoStatus::Done;
}

}  // namespace

bool platformStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void platformLookupAddressConversions(bool* found, InetPtonFunction* pton, InetNtopFunction* ntop) {
  // Older systems lack inet_pton and inet_ntop, so they are looked up rather than linked. The
  // module handle is kept for the life of the process.
  HMODULE module = LoadLibraryA("WS2_32.DLL");
  *found = module != nullptr;
  if (module == nullptr) return;
  // Through void(*)(): the one function-pointer cast that is not reported as a mismatch.
  using AnyFunction = void (*)();
  *ntop = reinterpret_cast<InetNtopFunction>(reinterpret_cast<AnyFunction>(GetProcAddress(module, "inet_ntop")));
  *pton = reinterpret_cast<InetPtonFunction>(reinterpret_cast<AnyFunction>(GetProcAddress(module, "inet_pton")));
}

int platformStringToAddress(int family, const char* text, NetAddress* out) {
  // WSAStringToAddressA takes a writable text.
  std::string copy(text);
  SOCKADDR_STORAGE storage{};
  INT length = SOCKADDR_BUFFER_SIZE;
  if (WSAStringToAddressA(copy.data(), family, nullptr, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return -1;
  }
  fromSockaddr(storage, out);
  return out->family == family ? 0 : -1;
}

int platformAddressToString(const NetAddress& address, char* text, size_t capacity) {
  if (capacity == 0) return -1;
  SOCKADDR_STORAGE storage{};
  toSockaddr(address, &storage);
  DWORD length = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  return WSAAddressToStringA(reinterpret_cast<sockaddr*>(&storage), SOCKADDR_BUFFER_SIZE, nullptr, text, &length) == 0
             ? 0
             : -1;
}

void platformInetAddr(const char* text, uint8_t out[4]) {
  unsigned long a = inet_addr(text);
  const uint32_t bits = static_cast<uint32_t>(a);
  std::memcpy(out, &bits, 4);
}

PlatformSocket platformUdpSocket() {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s != INVALID_SOCKET) {
    // Windows reports an ICMP "port unreachable" for an earlier datagram as a failed receive
    // on an unconnected socket; the transfers expect a datagram socket to ignore it, as
    // elsewhere. Best effort: where the option is unknown the default stays.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  }
  return fromHandle(s);
}

PlatformSocket platformTcpSocket(int family) { return fromHandle(::socket(family, SOCK_STREAM, 0)); }

void platformCloseSocket(PlatformSocket socket) {
  if (socket != PLATFORM_INVALID_SOCKET) closesocket(handle(socket));
}

namespace {

IoStatus controlledWaitFor(PlatformSocket socket, bool writable, const WaitTime* timeout,
                           const TransferControl* control) {
  if (control == nullptr) return waitFor(socket, writable, timeout);
  return platform_detail::waitInSlices(timeout, control,
                                       [&](const WaitTime* slice) { return waitFor(socket, writable, slice); });
}

ConnectReason reasonOf(int error) {
  switch (error) {
    case WSAECONNREFUSED: return ConnectReason::Refused;
    case WSAETIMEDOUT: return ConnectReason::NoAnswer;
    case WSAEHOSTUNREACH: return ConnectReason::NoRoute;
    case WSAENETUNREACH: return ConnectReason::NetworkUnreachable;
    case WSAECONNRESET: return ConnectReason::Reset;
    case WSAEADDRNOTAVAIL: return ConnectReason::AddressNotAvailable;
    case WSAEACCES: return ConnectReason::NotPermitted;
    default: return ConnectReason::Other;
  }
}

void connectReason(int error, ConnectFailure* why) {
  if (why != nullptr) *why = ConnectFailure{reasonOf(error), error};
}

}  // namespace

IoStatus platformConnect(PlatformSocket socket, const NetAddress& to, const TransferControl* control, ConnectFailure* why) {
  SOCKADDR_STORAGE storage{};
  int length = toSockaddr(to, &storage);
  if (control == nullptr) {
    if (::connect(handle(socket), reinterpret_cast<sockaddr*>(&storage), length) == 0) return IoStatus::Done;
    connectReason(WSAGetLastError(), why);
    return IoStatus::Failed;
  }
  // Non-blocking, so that the wait for its outcome can be stopped.
  if (platformSetNonBlocking(socket, true) != IoStatus::Done) return IoStatus::Failed;
  int error = 0;
  if (::connect(handle(socket), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      const IoStatus ready = controlledWaitFor(socket, true, nullptr, control);
      if (ready != IoStatus::Done) return ready;
      int errorLength = sizeof error;
      if (getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &errorLength) != 0) {
        error = WSAGetLastError();
      }
    }
  }
  if (error != 0) {
    connectReason(error, why);
    return IoStatus::Failed;
  }
  return platformSetNonBlocking(socket, false);
}

IoStatus platformSetNoDelay(PlatformSocket socket) {
  BOOL one = TRUE;
  return setsockopt(handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0
             ? IoStatus::Done
             : IoStatus::Failed;
}

void platformAdviseLargeBuffer(void*, size_t) {}

// A send or receive that runs out of SO_RCVTIMEO/SO_SNDTIMEO leaves the socket in an
// indeterminate state: the stream calls wait for readiness first instead.
const bool PLATFORM_STREAM_TIMEOUTS = false;

IoStatus platformSetStreamTimeouts(PlatformSocket, const WaitTime&) { return IoStatus::Failed; }

IoStatus platformSetNonBlocking(PlatformSocket socket, bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  return ioctlsocket(handle(socket), static_cast<long>(FIONBIO), &mode) == 0 ? IoStatus::Done : IoStatus::Failed;
}

IoResult platformSendTo(PlatformSocket socket, const void* data, size_t length, const NetAddress& to) {
  // A datagram is sent whole or not at all.
  if (length > INT_MAX) return ioFailed();
  SOCKADDR_STORAGE storage{};
  int addressLength = toSockaddr(to, &storage);
  int rc = ::sendto(handle(socket), static_cast<const char*>(data), static_cast<int>(length), 0,
                    reinterpret_cast<sockaddr*>(&storage), addressLength);
  return rc == SOCKET_ERROR ? ioFailed() : ioDone(static_cast<size_t>(rc));
}

IoResult platformRecvFrom(PlatformSocket socket, void* buffer, size_t capacity, NetAddress* from) {
  SOCKADDR_STORAGE storage{};
  int addressLength = sizeof storage;
  // WinSock has no per-call flag for this: the socket is non-blocking for this one receive.
  if (platformSetNonBlocking(socket, true) != IoStatus::Done) return ioFailed();
  // A datagram longer than the buffer fails with WSAEMSGSIZE (its source is still filled in):
  // never a silent truncation.
  int rc = ::recvfrom(handle(socket), static_cast<char*>(buffer), clampLength(capacity), 0,
                      reinterpret_cast<sockaddr*>(&storage), &addressLength);
  const int error = rc == SOCKET_ERROR ? WSAGetLastError() : 0;
  if (platformSetNonBlocking(socket, false) != IoStatus::Done) return ioFailed();
  const bool tooLong = error == WSAEMSGSIZE;
  if (error == WSAEWOULDBLOCK) return ioFailed(IoStatus::NothingQueued);
  if (rc == SOCKET_ERROR && !tooLong) return ioFailed();
  if (from != nullptr) fromSockaddr(storage, from);
  return tooLong ? ioFailed(IoStatus::TooLong) : ioDone(static_cast<size_t>(rc));
}

IoResult platformSend(PlatformSocket socket, const void* data, size_t length) {
  int rc = ::send(handle(socket), static_cast<const char*>(data), clampLength(length), 0);
  return rc == SOCKET_ERROR ? ioFailed() : ioDone(static_cast<size_t>(rc));
}

IoResult platformRecv(PlatformSocket socket, void* buffer, size_t capacity) {
  int rc = ::recv(handle(socket), static_cast<char*>(buffer), clampLength(capacity), 0);
  if (rc == SOCKET_ERROR) return ioFailed();
  return rc == 0 && capacity > 0 ? ioFailed(IoStatus::Closed) : ioDone(static_cast<size_t>(rc));
}

IoStatus platformWaitReadable(PlatformSocket socket, const WaitTime* timeout, const TransferControl* control) {
  return controlledWaitFor(socket, false, timeout, control);
}

IoStatus platformWaitWritable(PlatformSocket socket, const WaitTime* timeout, const TransferControl* control) {
  return controlledWaitFor(socket, true, timeout, control);
}

void platformSleepMilliseconds(unsigned milliseconds, const TransferControl* control) {
  if (control == nullptr) return Sleep(milliseconds);
  const WaitTime whole{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
  (void)platform_detail::waitInSlices(&whole, control, [](const WaitTime* slice) {
    Sleep(static_cast<DWORD>(platform_detail::ceilMilliseconds(*slice)));
    return IoStatus::TimedOut;
  });
}

uint64_t platformMonotonicMilliseconds() { return GetTickCount64(); }
