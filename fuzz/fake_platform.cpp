// The fake platform side; see fake_platform.h. Address texts are converted by the C library,
// as the POSIX side does; sockets, waits and time are played from the fuzzer's input.
#include "fake_platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "fuzz_check.h"
#include "transfer/tftp_packet.h"

// Plays every socket, wait and clock call from one global scene, which holds the fuzzer's bytes,
// the state of each socket and a record of what the library did. A call on a socket counts itself,
// checks the handle, draws a decision byte if it has a choice, and updates the record for the
// harness to read. start must come before each input, because it alone resets the scene. The order
// of draws is part of the input format: adding or moving one changes what a saved input does.
const int PLATFORM_AF_INET = AF_INET;
const int PLATFORM_AF_INET6 = AF_INET6;

namespace fake {
namespace {

// Far more than any transfer over a finite input needs; more means a loop that does not end.
constexpr long CALL_LIMIT = 2000000;
// Once the input is used up, everything ends within this many calls and this much fake time.
constexpr long CALLS_AFTER_EXHAUSTED_LIMIT = 10000;
constexpr int64_t TIME_AFTER_EXHAUSTED_LIMIT_MS = 10 * 60 * 1000;
// Handles count up from 100, so a zero or other small number passed as a socket fails checkSocket.
constexpr PlatformSocket FIRST_SOCKET = 100;

// The unread input is data[front] up to but not including data[back]. The bytes are not copied, so
// they must outlive the scene. Both vectors grow together with nextSocket.
struct Scene {
  const uint8_t* data = nullptr;
  size_t front = 0;  // next answer byte
  size_t back = 0;   // one past the next decision byte
  PlatformSocket nextSocket = FIRST_SOCKET;
  std::vector<bool> datagramSocket;  // by socket - FIRST_SOCKET
  std::vector<bool> closed;
  Record record;
};
Scene scene;

void count() {
  Record& r = scene.record;
  ++r.calls;
  FUZZ_CHECK(r.calls < CALL_LIMIT);
  if (exhausted()) {
    // Set once, at the first call after the input ran out; -1 means that has not happened yet. The
    // time limit below counts from here.
    if (r.exhaustedAtMilliseconds < 0) r.exhaustedAtMilliseconds = r.nowMilliseconds;
    ++r.callsAfterExhausted;
    FUZZ_CHECK(r.callsAfterExhausted < CALLS_AFTER_EXHAUSTED_LIMIT);
    FUZZ_CHECK(r.nowMilliseconds - r.exhaustedAtMilliseconds < TIME_AFTER_EXHAUSTED_LIMIT_MS);
  }
}

uint8_t decision() {
  if (scene.back <= scene.front) return 0;
  // back is one past the next byte, so it is lowered first: with 10 bytes of input the first
  // decision is data[9].
  return scene.data[--scene.back];
}

// Both ends eat into the same bytes, so drawing a decision can lower this. Callers draw first and
// ask afterwards.
size_t answerBytesLeft() { return scene.back - scene.front; }

// Does not check n; the caller must have limited it to answerBytesLeft().
const uint8_t* takeAnswer(size_t n) {
  const uint8_t* p = scene.data + scene.front;
  scene.front += n;
  return p;
}

// Rounds down: 1 s and 500,999 microseconds give 1500.
long milliseconds(const WaitTime& t) { return t.seconds * 1000 + t.microseconds / 1000; }

// Handles are not reused within a scene, so a use after close or a second close is caught here.
void checkSocket(PlatformSocket socket) {
  FUZZ_CHECK(socket >= FIRST_SOCKET && socket < scene.nextSocket);
  FUZZ_CHECK(!scene.closed[static_cast<size_t>(socket - FIRST_SOCKET)]);
}

bool isDatagramSocket(PlatformSocket socket) {
  return scene.datagramSocket[static_cast<size_t>(socket - FIRST_SOCKET)];
}

PlatformSocket openSocket(bool datagram) {
  count();
  // A failed open registers nothing, so the handle numbers and the vectors stay in step.
  if (decision() == 0xFF) return PLATFORM_INVALID_SOCKET;
  ++scene.record.socketsOpen;
  scene.datagramSocket.push_back(datagram);
  scene.closed.push_back(false);
  return scene.nextSocket++;
}

void closeSocket(PlatformSocket socket) {
  count();
  checkSocket(socket);
  scene.closed[static_cast<size_t>(socket - FIRST_SOCKET)] = true;
  --scene.record.socketsOpen;
}

// A send that fails leaves its frame cut short; what follows starts afresh.
void breakStream() { scene.record.streamBreaks.push_back(scene.record.streamSent.size()); }

WaitResult wait(PlatformSocket socket, const WaitTime* timeout, bool writable) {
  count();
  checkSocket(socket);
  const bool datagram = isDatagramSocket(socket);
  Record& r = scene.record;
  if (timeout == nullptr) {
    r.unboundedWait = true;
  } else {
    FUZZ_CHECK(timeout->seconds >= 0 && timeout->microseconds >= 0 && timeout->microseconds < 1000000);
    r.longestWaitMilliseconds = std::max(r.longestWaitMilliseconds, milliseconds(*timeout));
  }
  const uint8_t d = decision();
  // An error or a time-out while waiting to write also ends a send early, so it is recorded as a
  // break.
  if (d >= 0xF0 && writable) breakStream();
  if (d == 0xFF) return WAIT_ERROR;
  // A datagram needs at least its 2-byte length. A stream socket stays ready with nothing left,
  // since a closed connection is readable and platformRecv then returns 0.
  const bool nothingComes = datagram && answerBytesLeft() < 2;
  if (d >= 0xF0 || nothingComes) {
    // A silent controller with no bound would never end: the harness reports it.
    FUZZ_CHECK(timeout != nullptr);
    r.nowMilliseconds += milliseconds(*timeout);
    return WAIT_TIMEOUT;
  }
  // Even a ready wait costs a millisecond, so a loop of ready waits still moves towards its
  // deadline.
  r.nowMilliseconds += 1;
  return WAIT_READY;
}

}  // namespace

void start(const uint8_t* data, size_t size) {
  scene = Scene{};
  scene.data = data;
  scene.back = size;
}

const Record& record() { return scene.record; }

bool exhausted() { return scene.back <= scene.front; }

size_t answersTaken() { return scene.front; }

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
  // inet_pton returns 0 for malformed text and -1 for an unknown family; both become -1.
  return inet_pton(family, text, out->address) == 1 ? 0 : -1;
}

int platformAddressToString(const NetAddress& address, char* text, size_t capacity) {
  if (capacity == 0) return -1;
  return inet_ntop(address.family, address.address, text, static_cast<socklen_t>(capacity)) ? 0 : -1;
}

void platformInetAddr(const char* text, uint8_t out[4]) {
  in_addr_t a = inet_addr(text);
  std::memcpy(out, &a, 4);
}

using fake::checkSocket;

PlatformSocket platformUdpSocket() { return fake::openSocket(true); }
PlatformSocket platformTcpSocket(int family) {
  FUZZ_CHECK(family == AF_INET || family == AF_INET6);
  return fake::openSocket(false);
}

void platformCloseSocket(PlatformSocket socket) { fake::closeSocket(socket); }

int platformConnect(PlatformSocket socket, const NetAddress& to) {
  fake::count();
  checkSocket(socket);
  FUZZ_CHECK(to.family == AF_INET || to.family == AF_INET6);
  return fake::decision() == 0xFF ? -1 : 0;
}

int platformSetNoDelay(PlatformSocket socket) {
  fake::count();
  checkSocket(socket);
  return 0;
}

int platformSetNonBlocking(PlatformSocket socket, bool) {
  fake::count();
  checkSocket(socket);
  return 0;
}

long platformSendTo(PlatformSocket socket, const void* data, size_t length, const NetAddress& to) {
  fake::count();
  checkSocket(socket);
  FUZZ_CHECK(to.family == AF_INET);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Copying makes ASan check that every byte is readable.
  const bool toStranger = to.address[0] == 127 && to.address[3] == fake::STRANGER_HOST_LAST_BYTE;
  scene.record.datagramsSent.push_back({std::vector<uint8_t>(bytes, bytes + length), toStranger});
  // Drawn after the datagram is recorded, so one whose send fails is in the record too.
  if (fake::decision() == 0xFF) return -1;
  return static_cast<long>(length);
}

long platformRecvFrom(PlatformSocket socket, void* buffer, size_t capacity, NetAddress* from) {
  fake::count();
  checkSocket(socket);
  const uint8_t d = fake::decision();
  if (fake::answerBytesLeft() < 2) return -1;  // nothing there: a non-blocking receive fails
  const uint8_t* prefix = fake::takeAnswer(2);
  size_t length = static_cast<size_t>(readU16(prefix));
  // A length beyond the input is cut to what is left: a prefix of 512 with 100 bytes remaining
  // delivers 100.
  length = std::min(length, fake::answerBytesLeft());
  const uint8_t* datagram = fake::takeAnswer(length);
  std::memset(from, 0, sizeof *from);
  from->family = AF_INET;
  from->address[0] = 127;
  from->address[3] = d >= 0xF0 ? fake::STRANGER_HOST_LAST_BYTE : 1;
  from->port = d >= 0xE0 && d < 0xF0 ? fake::CONTROLLER_TRANSFER_PORT + 1 : fake::CONTROLLER_TRANSFER_PORT;
  ++scene.record.datagramsDelivered;
  // By now the datagram has been taken and counted, so one that is too long is lost, not offered
  // again.
  if (length > capacity) return PLATFORM_DATAGRAM_TOO_LONG;
  std::memcpy(buffer, datagram, length);
  return static_cast<long>(length);
}

long platformSend(PlatformSocket socket, const void* data, size_t length) {
  fake::count();
  checkSocket(socket);
  const uint8_t d = fake::decision();
  if (d == 0xFF) {
    fake::breakStream();
    return -1;
  }
  size_t n = d == 0 ? length : std::min(length, static_cast<size_t>(d));
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Records only the bytes accepted: with a decision of 3, a 10-byte send adds 3 and returns 3.
  scene.record.streamSent.insert(scene.record.streamSent.end(), bytes, bytes + n);
  return static_cast<long>(n);
}

long platformRecv(PlatformSocket socket, void* buffer, size_t capacity) {
  fake::count();
  checkSocket(socket);
  const uint8_t d = fake::decision();
  if (d == 0xFF) return -1;
  size_t n = std::min(capacity, fake::answerBytesLeft());
  if (d != 0) n = std::min(n, static_cast<size_t>(d));
  if (n == 0) return 0;  // closed (or a receive of 0 bytes)
  std::memcpy(buffer, fake::takeAnswer(n), n);
  return static_cast<long>(n);
}

WaitResult platformWaitReadable(PlatformSocket socket, const WaitTime* timeout) {
  return fake::wait(socket, timeout, false);
}

WaitResult platformWaitWritable(PlatformSocket socket, const WaitTime* timeout) {
  return fake::wait(socket, timeout, true);
}

void platformSleepMilliseconds(unsigned milliseconds) {
  fake::count();
  scene.record.nowMilliseconds += milliseconds;
}

uint64_t platformMonotonicMilliseconds() {
  // Reading the clock counts as a call, so a loop that does nothing but poll it still runs into
  // the call limit.
  fake::count();
  return static_cast<uint64_t>(scene.record.nowMilliseconds);
}
