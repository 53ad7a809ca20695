// Windows side of the platform layer, over WinSock 2. Plain waits use select: on Windows an
// fd_set is a list of socket handles, not a bit map, so no handle value can overflow it. Waits
// under a stop select the socket's events on an event and wait for it and the stop's own event
// with WSAWaitForMultipleEvents.
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mswsock.h>

#include "platform/socket_address.h"
#include "platform/stop_wait.h"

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

using platform_detail::WaitEnd;

WaitEnd selectOnce(PlatformSocket socket, bool writable, int milliseconds) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(handle(socket), &ready);
  // A failed connect shows in the exception set only; it counts as ready, and the following
  // call reports the error.
  FD_SET(handle(socket), &failed);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  int rc = select(0, writable ? nullptr : &ready, writable ? &ready : nullptr, &failed,
                  milliseconds < 0 ? nullptr : &limit);
  if (rc == SOCKET_ERROR) return WaitEnd::Failed;
  return rc == 0 ? WaitEnd::TimedOut : WaitEnd::Ready;
}

WSAEVENT eventOf(intptr_t value) { return reinterpret_cast<WSAEVENT>(value); }

// One wait for the stop's event and, unless the socket is PLATFORM_INVALID_SOCKET (a sleep), the
// socket's events, selected on the stop's second event for this wait only (the selection is
// taken back after it, so the datagram receive can switch the socket's mode again). Selecting
// an event records what is true already (data queued, room to send), so nothing is missed.
WaitEnd eventOnce(PlatformSocket socket, bool writable, const StopSignal* stop, int milliseconds) {
  const WSAEVENT events[2] = {eventOf(stop->wake[0]), eventOf(stop->wake[1])};
  const bool onSocket = socket != PLATFORM_INVALID_SOCKET;
  const long wanted = writable ? FD_WRITE | FD_CONNECT | FD_CLOSE : FD_READ | FD_CLOSE;
  if (onSocket && WSAEventSelect(handle(socket), events[1], wanted) != 0) return WaitEnd::Failed;
  const DWORD rc = WSAWaitForMultipleEvents(onSocket ? 2 : 1, events, FALSE,
                                            milliseconds < 0 ? WSA_INFINITE : static_cast<DWORD>(milliseconds), FALSE);
  if (onSocket) {
    (void)WSAEventSelect(handle(socket), nullptr, 0);
    (void)WSAResetEvent(events[1]);
  }
  if (rc == WSA_WAIT_EVENT_0) return WaitEnd::Woken;
  if (rc == WSA_WAIT_EVENT_0 + 1) return WaitEnd::Ready;
  if (rc == WSA_WAIT_TIMEOUT) return WaitEnd::TimedOut;
  return WaitEnd::Failed;
}

IoStatus waitFor(PlatformSocket socket, bool writable, const WaitTime* timeout, const StopSignal* stop = nullptr) {
  return platform_detail::waitUnderStop(timeout, stop, [&](int milliseconds) {
    return stop == nullptr ? selectOnce(socket, writable, milliseconds)
                           : eventOnce(socket, writable, stop, milliseconds);
  });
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

IoStatus platformConnect(PlatformSocket socket, const NetAddress& to, const StopSignal* stop, ConnectFailure* why) {
  SOCKADDR_STORAGE storage{};
  int length = toSockaddr(to, &storage);
  if (stop == nullptr) {
    if (::connect(handle(socket), reinterpret_cast<sockaddr*>(&storage), length) == 0) return IoStatus::Done;
    connectReason(WSAGetLastError(), why);
    return IoStatus::Failed;
  }
  // Non-blocking, so that the wait for its outcome can be stopped; the socket stays so.
  if (platformSetNonBlocking(socket, true) != IoStatus::Done) return IoStatus::Failed;
  int error = 0;
  if (::connect(handle(socket), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      const IoStatus ready = waitFor(socket, true, nullptr, stop);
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
  return IoStatus::Done;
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
bool platformStreamTimeouts() { return false; }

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

namespace {

// A non-blocking socket (under a stop) that can move nothing at once.
IoStatus streamFailure() { return WSAGetLastError() == WSAEWOULDBLOCK ? IoStatus::TimedOut : IoStatus::Failed; }

}  // namespace

IoResult platformSend(PlatformSocket socket, const void* data, size_t length) {
  int rc = ::send(handle(socket), static_cast<const char*>(data), clampLength(length), 0);
  return rc == SOCKET_ERROR ? ioFailed(streamFailure()) : ioDone(static_cast<size_t>(rc));
}

IoResult platformRecv(PlatformSocket socket, void* buffer, size_t capacity) {
  int rc = ::recv(handle(socket), static_cast<char*>(buffer), clampLength(capacity), 0);
  if (rc == SOCKET_ERROR) return ioFailed(streamFailure());
  return rc == 0 && capacity > 0 ? ioFailed(IoStatus::Closed) : ioDone(static_cast<size_t>(rc));
}

IoStatus platformWaitReadable(PlatformSocket socket, const WaitTime* timeout, const StopSignal* stop) {
  return waitFor(socket, false, timeout, stop);
}

IoStatus platformWaitWritable(PlatformSocket socket, const WaitTime* timeout, const StopSignal* stop) {
  return waitFor(socket, true, timeout, stop);
}

void platformSleepMilliseconds(unsigned milliseconds, const StopSignal* stop) {
  if (stop == nullptr) return Sleep(milliseconds);
  const WaitTime whole{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
  (void)waitFor(PLATFORM_INVALID_SOCKET, false, &whole, stop);
}

bool platformOpenStopSignal(StopSignal* stop) {
  // Both manual-reset: a cancel's event stays set for every later wait.
  const WSAEVENT cancel = WSACreateEvent();
  const WSAEVENT ready = cancel == WSA_INVALID_EVENT ? WSA_INVALID_EVENT : WSACreateEvent();
  if (ready == WSA_INVALID_EVENT) {
    if (cancel != WSA_INVALID_EVENT) WSACloseEvent(cancel);
    return false;
  }
  stop->wake[0] = reinterpret_cast<intptr_t>(cancel);
  stop->wake[1] = reinterpret_cast<intptr_t>(ready);
  return true;
}

void platformCloseStopSignal(StopSignal* stop) {
  if (!stopHasWake(*stop)) return;
  WSACloseEvent(eventOf(stop->wake[0]));
  WSACloseEvent(eventOf(stop->wake[1]));
  stop->wake[0] = stop->wake[1] = PLATFORM_NO_WAKE;
}

void platformSignalStop(StopSignal* stop) {
  stop->cancelled.store(true);
  if (stopHasWake(*stop)) WSASetEvent(eventOf(stop->wake[0]));
}

uint64_t platformMonotonicMilliseconds() { return GetTickCount64(); }
