// The fake platform side; see fake_platform.h. Address texts are converted by the system's own
// functions, as the real sides do; sockets, waits and time go through the scene's controller.
#include "fake_platform.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>

// Taken from the system headers, because the number behind AF_INET6 differs between systems.
const int PLATFORM_AF_INET = AF_INET;
const int PLATFORM_AF_INET6 = AF_INET6;

namespace fake {
namespace {

// Far more than any transfer of the tests or over a finite fuzz input needs; more means a loop
// that does not end.
constexpr long CALL_LIMIT = 20000000;
// Handles only count upwards within a scene, so a closed one is not handed out again and its late
// use can be detected. Handle 102 is entry 2 of the two vectors below.
constexpr PlatformSocket FIRST_SOCKET = 100;

struct Scene {
  Controller* controller = nullptr;
  PlatformSocket nextSocket = FIRST_SOCKET;
  std::vector<bool> datagramSocket;  // by socket - FIRST_SOCKET
  std::vector<bool> closed;
  std::vector<bool> nonBlocking;
  std::vector<long> streamBound;  // the socket's own bound in ms (SocketTimeouts); -1: none
  StreamBounds bounds = StreamBounds::Readiness;
  bool failing = false;  // after a violation
  Record record;
  StopSignal* cancelling = nullptr;  // cancelled at cancelAtMs
  int64_t cancelAtMs = -1;
  bool keepStreamSent = true;
};
Scene scene;

// Returns to its caller, so the code that reports a violation must itself carry on or return a
// failure. `failing` then makes count() refuse later calls until start() clears it.
void recordViolation(const char* what) {
  scene.record.violations.emplace_back(what);
  scene.failing = true;
}

// False when the call is to fail: no scene, or a violation before.
bool count() {
  Record& r = scene.record;
  ++r.calls;
  if (scene.controller == nullptr) onViolation("platform call outside a scene");
  // Equality reports the loop once, not again on each call after it.
  if (r.calls == CALL_LIMIT) onViolation("a loop that does not end");
  return !scene.failing && scene.controller != nullptr;
}

bool checkSocket(PlatformSocket socket) {
  if (socket < FIRST_SOCKET || socket >= scene.nextSocket) {
    onViolation("not a socket of the scene");
    return false;
  }
  if (scene.closed[static_cast<size_t>(socket - FIRST_SOCKET)]) {
    onViolation("a closed socket used");
    return false;
  }
  return true;
}

// Counting comes first: once a violation has been recorded, the socket is not looked at and adds
// no second report.
bool usable(PlatformSocket socket) { return count() && checkSocket(socket); }

size_t indexOf(PlatformSocket socket) { return static_cast<size_t>(socket - FIRST_SOCKET); }

bool isDatagramSocket(PlatformSocket socket) { return scene.datagramSocket[indexOf(socket)]; }

PlatformSocket openSocket(bool datagram) {
  if (!count() || !scene.controller->socketOpens(datagram)) return PLATFORM_INVALID_SOCKET;
  ++scene.record.socketsOpen;
  scene.datagramSocket.push_back(datagram);
  scene.closed.push_back(false);
  scene.nonBlocking.push_back(false);
  scene.streamBound.push_back(-1);
  return scene.nextSocket++;
}

// When `stop` says stop, on the fake clock: its deadline or the cancel set for it; -1: never.
int64_t stopTime(const StopSignal* stop) {
  if (stop == nullptr) return -1;
  int64_t at = stop->deadline != 0 ? static_cast<int64_t>(stop->deadline) : -1;
  if (scene.cancelling == stop && scene.cancelAtMs >= 0 && (at < 0 || scene.cancelAtMs < at)) at = scene.cancelAtMs;
  return at;
}

// True when the stop says stop now; a cancel set for this moment happens.
bool stopsNow(const StopSignal* stop) {
  if (stop == nullptr) return false;
  if (!stopHasWake(*stop)) onViolation("a wait under a stop without its wake handle");
  if (scene.cancelling == stop && scene.cancelAtMs >= 0 && scene.record.nowMilliseconds >= scene.cancelAtMs) {
    scene.cancelling->cancelled = true;
  }
  return stopSaysStop(stop, static_cast<uint64_t>(scene.record.nowMilliseconds));
}

// How long from now until the stop says stop, or -1.
int64_t untilStop(const StopSignal* stop) {
  const int64_t at = stopTime(stop);
  return at < 0 ? -1 : std::max<int64_t>(0, at - scene.record.nowMilliseconds);
}

IoStatus wait(PlatformSocket socket, const WaitTime* timeout, bool writable, const StopSignal* stop) {
  if (!usable(socket)) return IoStatus::Failed;
  ++scene.record.waits;
  if (stopsNow(stop)) return IoStatus::Stopped;
  Record& r = scene.record;
  if (timeout != nullptr) {
    if (timeout->seconds < 0 || timeout->microseconds < 0 || timeout->microseconds >= 1000000) {
      onViolation("a wait time out of range");
      return IoStatus::Failed;
    }
    r.longestWaitMilliseconds = std::max(r.longestWaitMilliseconds, milliseconds(*timeout));
  }
  const int64_t limit = untilStop(stop);
  if (limit >= 0 && (timeout == nullptr || limit < milliseconds(*timeout))) {
    // The control stops this wait before its own bound: exactly then, unless something comes.
    const WaitTime shortened{static_cast<long>(limit / 1000), static_cast<long>(limit % 1000) * 1000};
    const IoStatus status = scene.controller->wait(isDatagramSocket(socket), writable, &shortened);
    if (status != IoStatus::TimedOut) return status;
    (void)stopsNow(stop);
    return IoStatus::Stopped;
  }
  if (timeout == nullptr) r.unboundedWait = true;
  return scene.controller->wait(isDatagramSocket(socket), writable, timeout);
}

}  // namespace

// Can be pointed at another handler; start() resets the scene but leaves this as it was set.
void (*onViolation)(const char* what) = recordViolation;

void start(Controller* controller, StreamBounds bounds) {
  scene = Scene{};
  scene.controller = controller;
  scene.bounds = bounds;
}

// The record stays readable. A platform call after this is reported as outside a scene.
void stop() { scene.controller = nullptr; }

void keepStreamSent(bool keep) { scene.keepStreamSent = keep; }

const Record& record() { return scene.record; }

int64_t now() { return scene.record.nowMilliseconds; }
void advance(int64_t milliseconds) { scene.record.nowMilliseconds += milliseconds; }

// Part milliseconds are dropped: 1 s and 999 us give 1000, and 999 us alone give 0, a wait that
// does not move the clock.
long milliseconds(const WaitTime& t) { return t.seconds * 1000 + t.microseconds / 1000; }

void cancelAt(StopSignal* stop, int64_t atMs) {
  scene.cancelling = stop;
  scene.cancelAtMs = atMs;
}

// Stores an offset into streamSent: if a send fails after 300 accepted bytes, the entry is 300,
// and bytes from there on were sent after the break.
void breakStream() { scene.record.streamBreaks.push_back(scene.record.streamSent.size()); }

}  // namespace fake

using fake::scene;

bool platformStartup() { return true; }

void platformLookupAddressConversions(bool* found, InetPtonFunction* pton, InetNtopFunction* ntop) {
  *found = true;
  *pton = &inet_pton;
  *ntop = &inet_ntop;
}

int platformStringToAddress(int family, const char* text, NetAddress* out) {
  // Clears the port and the address bytes that IPv4 does not fill. inet_pton gives 0 for malformed
  // text and -1 for an unsupported family; both become -1 here.
  std::memset(out, 0, sizeof *out);
  out->family = family;
  return inet_pton(family, text, out->address) == 1 ? 0 : -1;
}

int platformAddressToString(const NetAddress& address, char* text, size_t capacity) {
  if (capacity == 0) return -1;
  return inet_ntop(address.family, address.address, text, static_cast<NetTextSize>(capacity)) ? 0 : -1;
}

void platformInetAddr(const char* text, uint8_t out[4]) {
  // The value is already in network order, so the copy gives the four parts as written. Text that
  // is no address gives INADDR_NONE, the bytes of 255.255.255.255.
  const unsigned long a = inet_addr(text);
  std::memcpy(out, &a, 4);
}

PlatformSocket platformUdpSocket() { return fake::openSocket(true); }
PlatformSocket platformTcpSocket(int family) {
  if (family != AF_INET && family != AF_INET6) {
    fake::onViolation("a stream socket of another family");
    return PLATFORM_INVALID_SOCKET;
  }
  return fake::openSocket(false);
}

void platformCloseSocket(PlatformSocket socket) {
  // The result is not used: a socket must still be closable after a violation, or socketsOpen
  // would count it as left open.
  fake::count();
  if (!fake::checkSocket(socket)) return;
  scene.closed[static_cast<size_t>(socket - fake::FIRST_SOCKET)] = true;
  --scene.record.socketsOpen;
}

IoStatus platformConnect(PlatformSocket socket, const NetAddress& to, const StopSignal* stop, ConnectFailure* why) {
  if (!fake::usable(socket)) return IoStatus::Failed;
  if (to.family != AF_INET && to.family != AF_INET6) fake::onViolation("a connect to another family");
  if (fake::stopsNow(stop)) return IoStatus::Stopped;
  const int64_t takes = scene.controller->connectMilliseconds();
  const int64_t limit = fake::untilStop(stop);
  if (limit >= 0 && limit < takes) {
    fake::advance(limit);
    (void)fake::stopsNow(stop);
    return IoStatus::Stopped;
  }
  fake::advance(takes);
  // A connect under a stop leaves the socket non-blocking, as the real sides do.
  if (stop != nullptr) scene.nonBlocking[fake::indexOf(socket)] = true;
  if (scene.controller->connects(to)) return IoStatus::Done;
  if (why != nullptr) *why = scene.controller->connectFailure();
  return IoStatus::Failed;
}

IoStatus platformSetNoDelay(PlatformSocket socket) { return fake::usable(socket) ? IoStatus::Done : IoStatus::Failed; }

void platformAdviseLargeBuffer(void*, size_t) {}

bool platformStreamTimeouts() { return scene.bounds == fake::StreamBounds::SocketTimeouts; }

IoStatus platformSetStreamTimeouts(PlatformSocket socket, const WaitTime& timeout) {
  if (!fake::usable(socket)) return IoStatus::Failed;
  if (!platformStreamTimeouts()) return IoStatus::Failed;
  if (timeout.seconds < 0 || timeout.microseconds < 0 || timeout.microseconds >= 1000000) {
    fake::onViolation("a socket bound out of range");
    return IoStatus::Failed;
  }
  // A bound of 0 would be none at all.
  if (fake::milliseconds(timeout) == 0 && timeout.microseconds == 0) fake::onViolation("a socket bound of 0");
  scene.streamBound[fake::indexOf(socket)] = fake::milliseconds(timeout);
  return IoStatus::Done;
}

IoStatus platformSetNonBlocking(PlatformSocket socket, bool nonBlocking) {
  if (!fake::usable(socket)) return IoStatus::Failed;
  scene.nonBlocking[fake::indexOf(socket)] = nonBlocking;
  return IoStatus::Done;
}

namespace fake {
namespace {

// Whether a stream call can go now. A blocking call on a socket with a bound of its own waits on
// the fake clock until it can move something, at most that long: false when the bound ran out
// first (the call then ends TimedOut, as SO_RCVTIMEO and SO_SNDTIMEO make it). A call on a
// non-blocking socket that can move nothing at once ends TimedOut at once (EAGAIN). A blocking
// call without a bound is made as it is (the controller sees a receive that would block).
bool streamCallCanGo(PlatformSocket socket, bool writable) {
  const long bound = scene.streamBound[indexOf(socket)];
  if (scene.nonBlocking[indexOf(socket)]) {
    const WaitTime now{0, 0};
    return scene.controller->wait(false, writable, &now) == IoStatus::Done;
  }
  if (bound < 0) return true;
  ++scene.record.waits;
  Record& r = scene.record;
  r.longestWaitMilliseconds = std::max(r.longestWaitMilliseconds, bound);
  const WaitTime t{bound / 1000, (bound % 1000) * 1000};
  return scene.controller->wait(false, writable, &t) == IoStatus::Done;
}

}  // namespace
}  // namespace fake

IoResult platformSendTo(PlatformSocket socket, const void* data, size_t length, const NetAddress& to) {
  if (!fake::usable(socket)) return ioFailed();
  if (to.family != AF_INET) fake::onViolation("a datagram to another family");
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Copying makes ASan check that every byte is readable.
  scene.record.datagramsSent.push_back({std::vector<uint8_t>(bytes, bytes + length), to});
  // By now the datagram is in the record, even if the controller refuses it.
  return scene.controller->sendTo(bytes, length, to);
}

IoResult platformRecvFrom(PlatformSocket socket, void* buffer, size_t capacity, NetAddress* from) {
  if (!fake::usable(socket)) return ioFailed();
  std::memset(from, 0, sizeof *from);
  const IoResult n = scene.controller->recvFrom(static_cast<uint8_t*>(buffer), capacity, from);
  // A datagram too long for the buffer did arrive, so it counts as well.
  if (n.status == IoStatus::Done || n.status == IoStatus::TooLong) ++scene.record.datagramsDelivered;
  return n;
}

IoResult platformSend(PlatformSocket socket, const void* data, size_t length) {
  if (!fake::usable(socket)) return ioFailed();
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!fake::streamCallCanGo(socket, true)) {
    // A blocking send's bound ran out: the frame is cut; a non-blocking one sent nothing yet.
    if (!scene.nonBlocking[fake::indexOf(socket)]) fake::breakStream();
    return ioFailed(IoStatus::TimedOut);
  }
  const IoResult n = scene.controller->send(bytes, length);
  if (n.status != IoStatus::Done) {
    fake::breakStream();
    return n;
  }
  if (scene.keepStreamSent) scene.record.streamSent.insert(scene.record.streamSent.end(), bytes, bytes + n.bytes);
  return n;
}

IoResult platformRecv(PlatformSocket socket, void* buffer, size_t capacity) {
  if (!fake::usable(socket)) return ioFailed();
  if (!fake::streamCallCanGo(socket, false)) return ioFailed(IoStatus::TimedOut);
  return scene.controller->recv(static_cast<uint8_t*>(buffer), capacity);
}

IoStatus platformWaitReadable(PlatformSocket socket, const WaitTime* timeout, const StopSignal* stop) {
  return fake::wait(socket, timeout, false, stop);
}

IoStatus platformWaitWritable(PlatformSocket socket, const WaitTime* timeout, const StopSignal* stop) {
  return fake::wait(socket, timeout, true, stop);
}

void platformSleepMilliseconds(unsigned milliseconds, const StopSignal* stop) {
  fake::count();
  ++scene.record.waits;
  if (fake::stopsNow(stop)) return;
  const int64_t limit = fake::untilStop(stop);
  if (limit >= 0 && limit < static_cast<int64_t>(milliseconds)) {
    fake::advance(limit);
    (void)fake::stopsNow(stop);
    return;
  }
  fake::advance(milliseconds);
}

// The fake's wake handles: numbers of its own, good outside a scene too (a control is made
// before its transfer's scene starts). platformSignalStop needs nothing more than the flag: the
// fake's waits end at a cancel's moment by cancelAt.
namespace {
intptr_t nextWakeHandle = 1;
}

bool platformOpenStopSignal(StopSignal* stop) {
  stop->wake[0] = stop->wake[1] = nextWakeHandle++;
  return true;
}

void platformCloseStopSignal(StopSignal* stop) { stop->wake[0] = stop->wake[1] = PLATFORM_NO_WAKE; }

void platformSignalStop(StopSignal* stop) { stop->cancelled.store(true); }

uint64_t platformMonotonicMilliseconds() {
  // Reading the time does not move it, so a loop that only polls the clock would spin forever;
  // counting the reads lets CALL_LIMIT catch it.
  fake::count();
  return static_cast<uint64_t>(scene.record.nowMilliseconds);
}
