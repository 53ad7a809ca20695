// POSIX side of the platform layer. Waits use poll, never select: inside a JVM with many
// open files a descriptor above 1023 would overflow an fd_set.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "platform/socket_address.h"
#include "platform/stop_wait.h"

#if defined(__linux__)
#include <sys/eventfd.h>
#endif

const int PLATFORM_AF_INET = AF_INET;
const int PLATFORM_AF_INET6 = AF_INET6;

namespace {

using platform_detail::fromSockaddr;
using platform_detail::toSockaddr;

using platform_detail::WaitEnd;

long long monotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One poll on `fd` (-1: none, a plain sleep) and, under a stop, its handle.
WaitEnd pollOnce(int fd, short events, const StopSignal* stop, int milliseconds) {
  pollfd p[2] = {{fd, events, 0}, {stop == nullptr ? -1 : static_cast<int>(stop->wake[0]), POLLIN, 0}};
  const int rc = poll(p, stop == nullptr ? 1 : 2, milliseconds);
  if (rc > 0) {
    if (p[1].revents != 0) return WaitEnd::Woken;
    // An error or hang-up counts as ready: the following call reports it.
    return WaitEnd::Ready;
  }
  if (rc == 0) return WaitEnd::TimedOut;
  return errno == EINTR ? WaitEnd::Interrupted : WaitEnd::Failed;
}

IoStatus waitFor(PlatformSocket socket, short events, const WaitTime* timeout, const StopSignal* stop = nullptr) {
  return platform_detail::waitUnderStop(timeout, stop, [&](int milliseconds) {
    return pollOnce(static_cast<int>(socket), events, stop, milliseconds);
  });
}

// The system's reason for a failed connect as a code: its words are the library's own, made
// where they are shown (the VM's locale must not reach a message).
ConnectReason reasonOf(int error) {
  switch (error) {
    case ECONNREFUSED: return ConnectReason::Refused;
    case ETIMEDOUT: return ConnectReason::NoAnswer;
    case EHOSTUNREACH: return ConnectReason::NoRoute;
    case ENETUNREACH: return ConnectReason::NetworkUnreachable;
    case ECONNRESET: return ConnectReason::Reset;
    case EADDRNOTAVAIL: return ConnectReason::AddressNotAvailable;
    case EACCES:
    case EPERM: return ConnectReason::NotPermitted;
    default: return ConnectReason::Other;
  }
}

void connectReason(int error, ConnectFailure* why) {
  if (why != nullptr) *why = ConnectFailure{reasonOf(error), error};
}

// A connect under a stop: non-blocking, so that its wait can be stopped; the socket stays so.
IoStatus stoppableConnect(int fd, const sockaddr_storage& storage, socklen_t length, const StopSignal* stop,
                          ConnectFailure* why) {
  if (platformSetNonBlocking(fd, true) != IoStatus::Done) return IoStatus::Failed;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length);
  } while (rc != 0 && errno == EINTR);
  int error = rc == 0 ? 0 : errno;
  if (rc != 0 && error == EINPROGRESS) {
    const IoStatus ready = waitFor(fd, POLLOUT, nullptr, stop);
    if (ready != IoStatus::Done) return ready;
    socklen_t errorLength = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) error = errno;
  }
  if (error != 0) {
    connectReason(error, why);
    return IoStatus::Failed;
  }
  return IoStatus::Done;
}

}  // namespace

bool platformStartup() { return true; }

// Reporting found with two non-null pointers means installAddressConversions leaves the fallbacks
// out on this platform.
void platformLookupAddressConversions(bool* found, InetPtonFunction* pton, InetNtopFunction* ntop) {
  // The C library always has both; nothing to load.
  *found = true;
  *ntop = &inet_ntop;
  *pton = &inet_pton;
}

int platformStringToAddress(int family, const char* text, NetAddress* out) {
  addrinfo hints{};
  hints.ai_family = family;
  // AI_NUMERICHOST forbids name lookups: a host name fails here at once instead of causing DNS
  // traffic.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &result) != 0 || result == nullptr) return -1;
  sockaddr_storage storage{};
  // The address is copied out, bounded by the storage size, because freeaddrinfo releases the
  // memory that ai_addr points to.
  std::memcpy(&storage, result->ai_addr, result->ai_addrlen < sizeof storage ? result->ai_addrlen : sizeof storage);
  freeaddrinfo(result);
  fromSockaddr(storage, out);
  return out->family == family ? 0 : -1;
}

int platformAddressToString(const NetAddress& address, char* text, size_t capacity) {
  sockaddr_storage storage{};
  socklen_t length = toSockaddr(address, &storage);
  if (capacity == 0) return -1;
  // NI_NUMERICHOST gives the digits without a reverse lookup. A text too long for the capacity
  // makes getnameinfo fail, hence -1.
  return getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, text, static_cast<socklen_t>(capacity), nullptr, 0,
                     NI_NUMERICHOST) == 0
             ? 0
             : -1;
}

void platformInetAddr(const char* text, uint8_t out[4]) {
  in_addr_t a = inet_addr(text);
  std::memcpy(out, &a, 4);
}

PlatformSocket platformUdpSocket() {
  // SOCK_CLOEXEC takes effect as the socket is created, leaving no gap in which another thread of
  // the VM could start a program that inherits it.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return s < 0 ? PLATFORM_INVALID_SOCKET : s;
}

PlatformSocket platformTcpSocket(int family) {
  int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? PLATFORM_INVALID_SOCKET : s;
}

void platformCloseSocket(PlatformSocket socket) {
  if (socket != PLATFORM_INVALID_SOCKET) ::close(static_cast<int>(socket));
}

IoStatus platformConnect(PlatformSocket socket, const NetAddress& to, const StopSignal* stop, ConnectFailure* why) {
  sockaddr_storage storage{};
  socklen_t length = toSockaddr(to, &storage);
  if (stop != nullptr) return stoppableConnect(static_cast<int>(socket), storage, length, stop, why);
  int rc;
  do {
    rc = ::connect(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&storage), length);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return IoStatus::Done;
  if (errno != EINPROGRESS) {
    connectReason(errno, why);
    return IoStatus::Failed;
  }
  // An interrupted connect goes on in the background: wait for its outcome.
  if (waitFor(socket, POLLOUT, nullptr) != IoStatus::Done) return IoStatus::Failed;
  int error = 0;
  socklen_t errorLength = sizeof error;
  if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) return IoStatus::Failed;
  if (error != 0) connectReason(error, why);
  return error == 0 ? IoStatus::Done : IoStatus::Failed;
}

IoStatus platformSetNoDelay(PlatformSocket socket) {
  int one = 1;
  return setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? IoStatus::Done
                                                                                                : IoStatus::Failed;
}

bool platformStreamTimeouts() { return true; }

// Sets the receive bound, then the send bound. A zero time means no limit to these socket options,
// whereas the same WaitTime passed to the wait functions returns at once. The microseconds must
// stay below one million.
IoStatus platformSetStreamTimeouts(PlatformSocket socket, const WaitTime& timeout) {
  timeval bound{};
  bound.tv_sec = static_cast<time_t>(timeout.seconds);
  bound.tv_usec = static_cast<suseconds_t>(timeout.microseconds);
  const int fd = static_cast<int>(socket);
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) == 0 &&
                 setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) == 0
             ? IoStatus::Done
             : IoStatus::Failed;
}

IoStatus platformSetNonBlocking(PlatformSocket socket, bool nonBlocking) {
  int fd = static_cast<int>(socket);
  // The current flags are read first so that only O_NONBLOCK changes and the other status flags
  // survive.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return IoStatus::Failed;
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0 ? IoStatus::Done : IoStatus::Failed;
}

IoResult platformSendTo(PlatformSocket socket, const void* data, size_t length, const NetAddress& to) {
  sockaddr_storage storage{};
  socklen_t addressLength = toSockaddr(to, &storage);
  ssize_t rc;
  do {
    rc = ::sendto(static_cast<int>(socket), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&storage),
                  addressLength);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? ioFailed() : ioDone(static_cast<size_t>(rc));
}

IoResult platformRecvFrom(PlatformSocket socket, void* buffer, size_t capacity, NetAddress* from) {
  sockaddr_storage storage{};
  socklen_t addressLength = sizeof storage;
  ssize_t rc;
  // MSG_TRUNC makes Linux report the datagram's real length, so an oversize one is seen;
  // MSG_DONTWAIT keeps the socket blocking for everything else without two mode switches.
  do {
    rc = ::recvfrom(static_cast<int>(socket), buffer, capacity, MSG_TRUNC | MSG_DONTWAIT,
                    reinterpret_cast<sockaddr*>(&storage), &addressLength);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return ioFailed(errno == EAGAIN || errno == EWOULDBLOCK ? IoStatus::NothingQueued : IoStatus::Failed);
  // The source is filled in before the length check, so a caller that gets TooLong can still tell
  // who sent the datagram.
  if (from != nullptr) fromSockaddr(storage, from);
  // With a capacity of 100 and a datagram of 150 bytes, rc is 150 although only 100 bytes were
  // stored; the rest of the datagram is gone.
  if (static_cast<size_t>(rc) > capacity) return ioFailed(IoStatus::TooLong);
  return ioDone(static_cast<size_t>(rc));
}

namespace {

// A blocking stream call fails with EAGAIN only when the socket's own bound ran out.
IoStatus streamFailure() { return errno == EAGAIN || errno == EWOULDBLOCK ? IoStatus::TimedOut : IoStatus::Failed; }

}  // namespace

IoResult platformSend(PlatformSocket socket, const void* data, size_t length) {
  ssize_t rc;
  // MSG_NOSIGNAL: a closed peer must not raise SIGPIPE inside the VM.
  do {
    rc = ::send(static_cast<int>(socket), data, length, MSG_NOSIGNAL);
  } while (rc < 0 && errno == EINTR);
  // May report fewer bytes than asked for, and the caller continues from that count. EINTR comes
  // back only when nothing was moved, so the retry above sends no byte twice.
  return rc < 0 ? ioFailed(streamFailure()) : ioDone(static_cast<size_t>(rc));
}

IoResult platformRecv(PlatformSocket socket, void* buffer, size_t capacity) {
  ssize_t rc;
  do {
    rc = ::recv(static_cast<int>(socket), buffer, capacity, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return ioFailed(streamFailure());
  // Zero bytes mean the peer closed only if there was room for data; a receive with capacity 0 is
  // Done with 0 bytes.
  return rc == 0 && capacity > 0 ? ioFailed(IoStatus::Closed) : ioDone(static_cast<size_t>(rc));
}

void platformAdviseLargeBuffer(void* data, size_t size) {
#if defined(MADV_POPULATE_WRITE)
  // Linux 5.14 on; older kernels refuse the advice (one cheap call a block, no state kept), and
  // the pages then fault as they are written. Every page the range touches: those are all
  // mapped, and faulting one in keeps what it holds.
  if (size == 0) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = start & ~(page - 1);
  const uintptr_t end = (start + size + page - 1) & ~(page - 1);
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

IoStatus platformWaitReadable(PlatformSocket socket, const WaitTime* timeout, const StopSignal* stop) {
  return waitFor(socket, POLLIN, timeout, stop);
}

IoStatus platformWaitWritable(PlatformSocket socket, const WaitTime* timeout, const StopSignal* stop) {
  return waitFor(socket, POLLOUT, timeout, stop);
}

void platformSleepMilliseconds(unsigned milliseconds, const StopSignal* stop) {
  const WaitTime whole{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
  (void)waitFor(-1, 0, &whole, stop);
}

bool platformOpenStopSignal(StopSignal* stop) {
  int fds[2];
#if defined(__linux__)
  fds[0] = fds[1] = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fds[0] < 0) return false;
#else
  if (pipe(fds) != 0) return false;
  for (int fd : fds) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
  }
#endif
  stop->wake[0] = fds[0];
  stop->wake[1] = fds[1];
  return true;
}

void platformCloseStopSignal(StopSignal* stop) {
  if (!stopHasWake(*stop)) return;
  ::close(static_cast<int>(stop->wake[0]));
  if (stop->wake[1] != stop->wake[0]) ::close(static_cast<int>(stop->wake[1]));
  stop->wake[0] = stop->wake[1] = PLATFORM_NO_WAKE;
}

void platformSignalStop(StopSignal* stop) {
  stop->cancelled.store(true);
  if (!stopHasWake(*stop)) return;
  // The handle stays readable (nothing reads it), so every later wait ends at once too; a full
  // counter or pipe is signalled already. (eventfd_write, not write: the library imports no
  // call that could print.)
  int rc;
  do {
#if defined(__linux__)
    rc = eventfd_write(static_cast<int>(stop->wake[1]), 1);
#else
    const char one = 1;
    rc = ::write(static_cast<int>(stop->wake[1]), &one, 1) < 0 ? -1 : 0;
#endif
  } while (rc < 0 && errno == EINTR);
}

uint64_t platformMonotonicMilliseconds() { return static_cast<uint64_t>(monotonicMilliseconds()); }
