// A fake side of the platform layer, linked in place of the POSIX or Windows side by the
// transfer behaviour tests and the fuzz targets. Nothing touches the network or sleeps: time
// is a fake clock that moves only when the library waits or sleeps, and what the other end does
// is decided by a Controller (a scripted peer in the tests, the fuzzer's bytes in the fuzzers).
// The fake keeps the books every scene is held to: sockets open, waits and their bounds, calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

// The other end of the library's one connection or socket. Each call answers one platform call
// of the library, after the fake has checked the socket and counted the call.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual bool socketOpens(bool datagram) = 0;
  virtual bool connects(const NetAddress& to) = 0;
  // How long a connect takes on the fake clock before connects() decides it.
  virtual int64_t connectMilliseconds() { return 0; }
  // Why a connect that connects() refused failed.
  virtual ConnectFailure connectFailure() { return ConnectFailure{ConnectReason::Refused, 111}; }
  // A readiness wait; moves the clock with advance() as far as the wait lasts.
  virtual IoStatus wait(bool datagram, bool writable, const WaitTime* timeout) = 0;
  virtual IoResult sendTo(const uint8_t* bytes, size_t length, const NetAddress& to) = 0;
  virtual IoResult recvFrom(uint8_t* buffer, size_t capacity, NetAddress* from) = 0;
  virtual IoResult send(const uint8_t* bytes, size_t length) = 0;
  virtual IoResult recv(uint8_t* buffer, size_t capacity) = 0;
};

struct SentDatagram {
  std::vector<uint8_t> bytes;
  NetAddress to;
};

// What the library did.
struct Record {
  std::vector<SentDatagram> datagramsSent;
  long datagramsDelivered = 0;      // datagrams handed to the library
  std::vector<uint8_t> streamSent;  // everything sent on TCP sockets
  std::vector<size_t> streamBreaks; // offsets in streamSent where a send failed
  int socketsOpen = 0;              // opened and not closed
  long calls = 0;                   // platform calls in all
  int64_t nowMilliseconds = 0;      // fake clock
  long longestWaitMilliseconds = 0; // the largest bound any wait had
  bool unboundedWait = false;       // a wait without bound happened
  long waits = 0;                   // readiness waits, sleeps and blocking stream calls that waited
  std::vector<std::string> violations;  // misuse of the platform layer the fake saw
};

// How the fake's streams are bounded, a property of the scene: as WinSock's (no socket time-outs:
// platformStreamTimeouts() false, every call follows a readiness wait), or as on Linux (the
// socket's own bound set by platformSetStreamTimeouts, which a blocking send or receive then
// waits for on the fake clock when nothing can move).
enum class StreamBounds { Readiness, SocketTimeouts };

// Starts a scene played by `controller` (kept by the caller); the record and the clock are reset.
void start(Controller* controller, StreamBounds bounds = StreamBounds::Readiness);
// Ends the scene: later platform calls are violations.
void stop();
const Record& record();
// For the scene started last: whether Record::streamSent keeps what is sent (a scene of
// gigabytes keeps nothing of it).
void keepStreamSent(bool keep);

// The fake clock.
int64_t now();
void advance(int64_t milliseconds);

long milliseconds(const WaitTime& t);

// `stop` is cancelled when the fake clock reaches `atMs`, as another thread's
// platformSignalStop would: exactly then, inside the wait, sleep or connect the library is in at
// that moment. Each wait under a stop must include its wake handle (a violation otherwise), as a
// real one that could not be woken would end only at its bound.
void cancelAt(StopSignal* stop, int64_t atMs);

// A send that fails leaves its frame cut short; what follows starts afresh.
void breakStream();

// What happens on a violation (a bad socket, a call after the scene, a runaway loop): by
// default it is recorded and every later call fails, so the library ends; the fuzzers abort.
extern void (*onViolation)(const char* what);

}  // namespace fake
