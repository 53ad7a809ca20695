// The one layer that touches the operating system: sockets, readiness waits, sleeping,
// start-up of the socket library and run-time lookup of the address conversions.
// Nothing above it includes a system header for these. One side per platform:
// platform_posix.cpp and platform_windows.cpp; the fuzz targets link a fake side instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define KQ_NET_API __stdcall
using NetTextSize = size_t;
#else
#define KQ_NET_API
using NetTextSize = uint32_t;
#endif

// Address family numbers as the platform's conversions take them.
extern const int PLATFORM_AF_INET;
extern const int PLATFORM_AF_INET6;

// The signatures of the system's inet_pton and inet_ntop on this platform.
using InetPtonFunction = int(KQ_NET_API*)(int family, const char* text, void* binary);
using InetNtopFunction = const char*(KQ_NET_API*)(int family, const void* binary, char* text, NetTextSize capacity);

// A socket handle; PLATFORM_INVALID_SOCKET when there is none.
using PlatformSocket = intptr_t;
constexpr PlatformSocket PLATFORM_INVALID_SOCKET = -1;

// A socket address without the system's structures. Address bytes and port in host terms:
// `address` holds the binary address in network order (4 bytes for IPv4, 16 for IPv6),
// `port` is a plain number.
struct NetAddress {
  int family;  // PLATFORM_AF_INET or PLATFORM_AF_INET6
  uint16_t port;
  uint8_t address[16];
  uint32_t scopeId;  // IPv6 only
};

// Same family, port and address bytes (the scope is not compared).
inline bool sameNetAddress(const NetAddress& a, const NetAddress& b) {
  if (a.family != b.family || a.port != b.port) return false;
  const int n = a.family == PLATFORM_AF_INET6 ? 16 : 4;
  for (int i = 0; i < n; ++i) {
    if (a.address[i] != b.address[i]) return false;
  }
  return true;
}

// A bound for one wait.
struct WaitTime {
  long seconds;
  long microseconds;
};

// How an I/O call ended, here and in the transports above (one convention for all of them).
enum class IoStatus {
  Done,           // it did what it says (a wait: the socket is ready)
  TimedOut,       // a wait ran out
  Closed,         // the peer closed the stream
  NothingQueued,  // a non-blocking datagram receive found none (readiness can be stale)
  TooLong,        // a datagram longer than the buffer; its source is still told
  Stopped,        // the caller's control stopped it: cancelled, or its deadline passed
  Failed,         // any other failure
};

// An I/O call's status and, when Done, how many bytes it moved.
struct IoResult {
  IoStatus status;
  size_t bytes;
};
inline constexpr IoResult ioDone(size_t bytes) { return IoResult{IoStatus::Done, bytes}; }
inline constexpr IoResult ioFailed(IoStatus status = IoStatus::Failed) { return IoResult{status, 0}; }

// A caller's stop for one transfer, which any thread may give: a cancelled flag, a deadline, and
// the wake handle that every wait under it includes beside its socket, so that a cancel ends the
// wait at once (a cancel before the wait ends it before it begins: the handle stays signalled).
// POSIX: an eventfd on Linux, else a pipe (wake[0] the end polled, wake[1] the end written);
// Windows: the event a cancel sets (wake[0]) and the one the waits select the socket's events
// on (wake[1]); the fake side: numbers of its own. Made by platformOpenStopSignal, closed by
// platformCloseStopSignal; a signal without its handle (PLATFORM_NO_WAKE) must not be waited on.
inline constexpr intptr_t PLATFORM_NO_WAKE = -1;
struct StopSignal {
  std::atomic<bool> cancelled{false};
  uint64_t deadline = 0;  // on platformMonotonicMilliseconds's clock; 0: none
  uint64_t deadlineFrom = 0;  // when the deadline's count began, on the same clock
  intptr_t wake[2] = {PLATFORM_NO_WAKE, PLATFORM_NO_WAKE};
};

// Makes the wake handle; false when the system has none to give (the signal stays without).
bool platformOpenStopSignal(StopSignal* stop);
// Closes the handle (none: nothing to do); no wait may use the signal any more.
void platformCloseStopSignal(StopSignal* stop);
// Cancels: sets the flag and signals the handle. From any thread, while the signal is open.
void platformSignalStop(StopSignal* stop);

inline bool stopHasWake(const StopSignal& stop) { return stop.wake[0] != PLATFORM_NO_WAKE; }

// Whether the stop (null: none) says stop at `now`: cancelled, or past its deadline.
inline bool stopSaysStop(const StopSignal* stop, uint64_t now) {
  return stop != nullptr &&
         (stop->cancelled.load(std::memory_order_relaxed) || (stop->deadline != 0 && now >= stop->deadline));
}

// Start-up. platformStartup: true when the socket layer is usable (WSAStartup 2.2 on Windows).
bool platformStartup();
// Looks inet_pton and inet_ntop up at run time; null where the system lacks them.
// `found` is false when the module holding them could not be loaded: the caller then keeps
// whatever conversions it had.
void platformLookupAddressConversions(bool* found, InetPtonFunction* pton, InetNtopFunction* ntop);

// The platform's general numeric address conversions, which the fallbacks stand on.
// platformStringToAddress: like WSAStringToAddressA: 0 on success, non-zero on failure;
// it may accept a port or scope in the text, which the caller drops.
int platformStringToAddress(int family, const char* text, NetAddress* out);
// platformAddressToString: like WSAAddressToStringA: 0 on success, non-zero on failure
// (including a text that does not fit `capacity` bytes with its terminator).
int platformAddressToString(const NetAddress& address, char* text, size_t capacity);

// inet_addr: the 4 address bytes of a dotted IPv4 text, 255.255.255.255 when it does not convert.
void platformInetAddr(const char* text, uint8_t out[4]);

// Sockets.
PlatformSocket platformUdpSocket();            // IPv4 datagram socket, protocol 0
PlatformSocket platformTcpSocket(int family);  // stream socket of the family, protocol 0
void platformCloseSocket(PlatformSocket socket);
// Why a connect failed, as the system said; the words for it are made where they are shown.
enum class ConnectReason {
  None,                 // no reason known (the connect did not get as far as the system's answer)
  Refused,              // nothing listens on the port
  NoAnswer,             // the system gave up waiting for an answer
  NetworkUnreachable,
  NoRoute,              // no route to the host
  Reset,
  AddressNotAvailable,
  NotPermitted,
  Other,                // another error: its number in systemError
};
struct ConnectFailure {
  ConnectReason reason = ConnectReason::None;
  int systemError = 0;  // the system's number (errno, WSAGetLastError) for every reason but None
};

// Done or Failed; under a stop also Stopped. Under a stop the connect is non-blocking, its wait
// ends with the stop, and the socket stays non-blocking: its stream calls end TimedOut where
// nothing can move at once, and the caller waits for readiness under the same stop. A
// failure's reason goes to `why` when not null.
IoStatus platformConnect(PlatformSocket socket, const NetAddress& to, const StopSignal* stop = nullptr,
                         ConnectFailure* why = nullptr);
IoStatus platformSetNoDelay(PlatformSocket socket);
IoStatus platformSetNonBlocking(PlatformSocket socket, bool nonBlocking);
// A blocking stream socket's own bound on each later platformSend and platformRecv, which then
// end TimedOut after `timeout` with the socket still usable: Done or Failed. Only where
// platformStreamTimeouts() is true; elsewhere (WinSock, which leaves a timed-out socket in an
// indeterminate state) it is Failed, and callers wait for readiness instead. (The fake side
// has it as its scene says.)
bool platformStreamTimeouts();
IoStatus platformSetStreamTimeouts(PlatformSocket socket, const WaitTime& timeout);

// Datagrams. platformSendTo: Done with the bytes sent, or Failed. platformRecvFrom never
// blocks: Done with the queued datagram's length, NothingQueued when none is there (readiness
// can be stale: a datagram dropped for its checksum), or Failed; a datagram longer than
// `capacity` is never silently truncated: TooLong, with its source in `from`, so that the
// caller can tell whose it was.
IoResult platformSendTo(PlatformSocket socket, const void* data, size_t length, const NetAddress& to);
IoResult platformRecvFrom(PlatformSocket socket, void* buffer, size_t capacity, NetAddress* from);

// Streams, one call each, no flags: Done with the bytes moved (a receive of more than 0 bytes
// moves at least one), Closed when the peer closed (receive), TimedOut when the socket's own
// bound ran out (platformSetStreamTimeouts) or a non-blocking socket could move nothing, or
// Failed.
IoResult platformSend(PlatformSocket socket, const void* data, size_t length);
IoResult platformRecv(PlatformSocket socket, void* buffer, size_t capacity);

// Readiness of one socket: Done (ready), TimedOut or Failed; `timeout` null waits without limit
// (or, under a stop, until it says stop). Under a stop also Stopped: at once on a cancel, at the
// deadline; one wait of the system's for both, on the socket and the stop's handle.
IoStatus platformWaitReadable(PlatformSocket socket, const WaitTime* timeout, const StopSignal* stop = nullptr);
IoStatus platformWaitWritable(PlatformSocket socket, const WaitTime* timeout, const StopSignal* stop = nullptr);

// A hint that [data, data + size) of a heap block is written next: on Linux its pages are
// faulted in now, in one call (no fault per page later, and no request for huge pages, whose
// faults may compact memory synchronously). Nothing elsewhere, or where the kernel cannot.
void platformAdviseLargeBuffer(void* data, size_t size);

// Sleeps; under a stop, no longer than until it says stop.
void platformSleepMilliseconds(unsigned milliseconds, const StopSignal* stop = nullptr);
// A clock that only moves forward (not the time of day), in milliseconds from some start.
uint64_t platformMonotonicMilliseconds();
