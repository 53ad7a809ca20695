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

const int PLATFORM_AF_INET = AF_INET;
const int PLATFORM_AF_INET6 = AF_INET6;

namespace fake {
namespace {

// Far more than any transfer of the tests or over a finite fuzz input needs; more means a loop
// that does not end.
constexpr long CALL_LIMIT = 20000000;
constexpr PlatformSocket FIRST_SOCKET = 100;

struct Scene {
  Controller* controller = nullptr;
  PlatformSocket nextSocket = FIRST_SOCKET;
  std::vector<bool> datagramSocket;  // by socket - FIRST_SOCKET
  std::vector<bool> closed;
  bool failing = false;  // after a violation
  Record record;
  TransferControl* cancelling = nullptr;  // cancelled at cancelAtMs
  int64_t cancelAtMs = -1;
};
Scene scene;

void recordViolation(const char* what) {
  scene.record.violations.emplace_back(what);
  scene.failing = true;
}

// False when the call is to fail: no scene, or a violation before.
bool count() {
  Record& r = scene.record;
  ++r.calls;
  if (scene.controller == nullptr) onViolation("platform call outside a scene");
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

bool usable(PlatformSocket socket) { return count() && checkSocket(socket); }

bool isDatagramSocket(PlatformSocket socket) {
  return scene.datagramSocket[static_cast<size_t>(socket - FIRST_SOCKET)];
}

PlatformSocket openSocket(bool datagram) {
  if (!count() || !scene.controller->socketOpens(datagram)) return PLATFORM_INVALID_SOCKET;
  ++scene.record.socketsOpen;
  scene.datagramSocket.push_back(datagram);
  scene.closed.push_back(false);
  return scene.nextSocket++;
}

// When `control` says stop, on the fake clock: its deadline or the cancel set for it; -1: never.
int64_t stopTime(const TransferControl* control) {
  if (control == nullptr) return -1;
  int64_t at = control->deadline != 0 ? static_cast<int64_t>(control->deadline) : -1;
  if (scene.cancelling == control && scene.cancelAtMs >= 0 && (at < 0 || scene.cancelAtMs < at)) at = scene.cancelAtMs;
  return at;
}

// True when the control says stop now; a cancel set for this moment happens.
bool stopsNow(const TransferControl* control) {
  if (control == nullptr) return false;
  if (scene.cancelling == control && scene.cancelAtMs >= 0 && scene.record.nowMilliseconds >= scene.cancelAtMs) {
    scene.cancelling->cancelled = true;
  }
  return controlSaysStop(control, static_cast<uint64_t>(scene.record.nowMilliseconds));
}

// How long from now until the control stops, or -1.
int64_t untilStop(const TransferControl* control) {
  const int64_t at = stopTime(control);
  return at < 0 ? -1 : std::max<int64_t>(0, at - scene.record.nowMilliseconds);
}

IoStatus wait(PlatformSocket socket, const WaitTime* timeout, bool writable, const TransferControl* control) {
  if (!usable(socket)) return IoStatus::Failed;
  if (stopsNow(control)) return IoStatus::Stopped;
  const int64_t limit = untilStop(control);
  if (limit >= 0 && (timeout == nullptr || limit < milliseconds(*timeout))) {
    // The control stops this wait before its own bound: exactly then, unless something comes.
    const WaitTime shortened{static_cast<long>(limit / 1000), static_cast<long>(limit % 1000) * 1000};
    const IoStatus status = scene.controller->wait(isDatagramSocket(socket), writable, &shortened);
    if (status != IoStatus::TimedOut) return status;
    (void)stopsNow(control);
    return IoStatus::Stopped;
  }
  Record& r = scene.record;
  if (timeout == nullptr) {
    r.unboundedWait = true;
  } else {
    if (timeout->seconds < 0 || timeout->microseconds < 0 || timeout->microseconds >= 1000000) {
      onViolation("a wait time out of range");
      return IoStatus::Failed;
    }
    r.longestWaitMilliseconds = std::max(r.longestWaitMilliseconds, milliseconds(*timeout));
  }
  return scene.controller->wait(isDatagramSocket(socket), writable, timeout);
}

}  // namespace

void (*onViolation)(const char* what) = recordViolation;

void start(Controller* controller) {
  scene = Scene{};
  scene.controller = controller;
}

void stop() { scene.controller = nullptr; }

const Record& record() { return scene.record; }
Record& mutableRecord() { return scene.record; }

int64_t now() { return scene.record.nowMilliseconds; }
void advance(int64_t milliseconds) { scene.record.nowMilliseconds += milliseconds; }

long milliseconds(const WaitTime& t) { return t.seconds * 1000 + t.microseconds / 1000; }

void cancelAt(TransferControl* control, int64_t atMs) {
  scene.cancelling = control;
  scene.cancelAtMs = atMs;
}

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
  std::memset(out, 0, sizeof *out);
  out->family = family;
  return inet_pton(family, text, out->address) == 1 ? 0 : -1;
}

int platformAddressToString(const NetAddress& address, char* text, size_t capacity) {
  if (capacity == 0) return -1;
  return inet_ntop(address.family, address.address, text, static_cast<NetTextSize>(capacity)) ? 0 : -1;
}

void platformInetAddr(const char* text, uint8_t out[4]) {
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
  fake::count();
  if (!fake::checkSocket(socket)) return;
  scene.closed[static_cast<size_t>(socket - fake::FIRST_SOCKET)] = true;
  --scene.record.socketsOpen;
}

IoStatus platformConnect(PlatformSocket socket, const NetAddress& to, const TransferControl* control,
                         ConnectFailure* why) {
  if (!fake::usable(socket)) return IoStatus::Failed;
  if (to.family != AF_INET && to.family != AF_INET6) fake::onViolation("a connect to another family");
  if (fake::stopsNow(control)) return IoStatus::Stopped;
  const int64_t takes = scene.controller->connectMilliseconds();
  const int64_t limit = fake::untilStop(control);
  if (limit >= 0 && limit < takes) {
    fake::advance(limit);
    (void)fake::stopsNow(control);
    return IoStatus::Stopped;
  }
  fake::advance(takes);
  if (scene.controller->connects(to)) return IoStatus::Done;
  if (why != nullptr) *why = scene.controller->connectFailure();
  return IoStatus::Failed;
}

IoStatus platformSetNoDelay(PlatformSocket socket) { return fake::usable(socket) ? IoStatus::Done : IoStatus::Failed; }

void platformAdviseLargeBuffer(void*, size_t) {}

// The fake's time moves only in readiness waits, so its streams are bounded there.
const bool PLATFORM_STREAM_TIMEOUTS = false;

IoStatus platformSetStreamTimeouts(PlatformSocket, const WaitTime&) { return IoStatus::Failed; }

IoStatus platformSetNonBlocking(PlatformSocket socket, bool) {
  return fake::usable(socket) ? IoStatus::Done : IoStatus::Failed;
}

IoResult platformSendTo(PlatformSocket socket, const void* data, size_t length, const NetAddress& to) {
  if (!fake::usable(socket)) return ioFailed();
  if (to.family != AF_INET) fake::onViolation("a datagram to another family");
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Copying makes ASan check that every byte is readable.
  scene.record.datagramsSent.push_back({std::vector<uint8_t>(bytes, bytes + length), to});
  return scene.controller->sendTo(bytes, length, to);
}

IoResult platformRecvFrom(PlatformSocket socket, void* buffer, size_t capacity, NetAddress* from) {
  if (!fake::usable(socket)) return ioFailed();
  std::memset(from, 0, sizeof *from);
  const IoResult n = scene.controller->recvFrom(static_cast<uint8_t*>(buffer), capacity, from);
  if (n.status == IoStatus::Done || n.status == IoStatus::TooLong) ++scene.record.datagramsDelivered;
  return n;
}

IoResult platformSend(PlatformSocket socket, const void* data, size_t length) {
  if (!fake::usable(socket)) return ioFailed();
  const auto* bytes = static_cast<const uint8_t*>(data);
  const IoResult n = scene.controller->send(bytes, length);
  if (n.status != IoStatus::Done) {
    fake::breakStream();
    return n;
  }
  scene.record.streamSent.insert(scene.record.streamSent.end(), bytes, bytes + n.bytes);
  return n;
}

IoResult platformRecv(PlatformSocket socket, void* buffer, size_t capacity) {
  if (!fake::usable(socket)) return ioFailed();
  return scene.controller->recv(static_cast<uint8_t*>(buffer), capacity);
}

IoStatus platformWaitReadable(PlatformSocket socket, const WaitTime* timeout, const TransferControl* control) {
  return fake::wait(socket, timeout, false, control);
}

IoStatus platformWaitWritable(PlatformSocket socket, const WaitTime* timeout, const TransferControl* control) {
  return fake::wait(socket, timeout, true, control);
}

void platformSleepMilliseconds(unsigned milliseconds, const TransferControl* control) {
  fake::count();
  if (fake::stopsNow(control)) return;
  const int64_t limit = fake::untilStop(control);
  if (limit >= 0 && limit < static_cast<int64_t>(milliseconds)) {
    fake::advance(limit);
    (void)fake::stopsNow(control);
    return;
  }
  fake::advance(milliseconds);
}

uint64_t platformMonotonicMilliseconds() {
  fake::count();
  return static_cast<uint64_t>(scene.record.nowMilliseconds);
}
