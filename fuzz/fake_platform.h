// A fake side of the platform layer for the fuzz targets: linked in place of the POSIX side, it
// plays the controller from the fuzzer's bytes. Nothing touches the network or sleeps.
//
// The input splits in two, as FuzzedDataProvider does: answers are taken from the front (the
// TCP byte stream, or datagrams as a 2-byte length and the bytes), decisions from the back, one
// byte per platform call that has a choice. Decision 0 (also once the back is used up) is the
// ordinary outcome; high values are faults:
//   waits: 0xFF error, 0xF0-0xFE time-out (the fake clock moves by the bound), else ready
//          (a datagram wait with no datagram left times out);
//   recvfrom: 0xE0-0xEF from another port of the controller's host, 0xF0-0xFF from another
//          host, else from the controller's transfer address;
//   recv: 0xFF error, else that many bytes at most (0: as many as asked); no bytes left is a close;
//   send: 0xFF error, 1-0xFE that many bytes at most, 0 all; sendto: 0xFF error;
//   socket, connect: 0xFF fails.
// Once both halves are used up the controller is silent (UDP) or has closed (TCP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace fake {

// The controller's transfer address (UDP) and its stranger neighbours.
inline constexpr uint16_t CONTROLLER_TRANSFER_PORT = 50000;

// Starts a scene over `data`; all counters and records are reset.
void start(const uint8_t* data, size_t size);

// The host strangers send from (127.0.0.2); the controller is 127.0.0.1.
inline constexpr uint8_t STRANGER_HOST_LAST_BYTE = 2;

struct SentDatagram {
  std::vector<uint8_t> bytes;
  bool toStranger;  // to the stranger host
};

// What the library did.
struct Record {
  std::vector<SentDatagram> datagramsSent;
  long datagramsDelivered = 0;           // datagrams handed to the library
  std::vector<uint8_t> streamSent;       // everything sent on TCP sockets
  std::vector<size_t> streamBreaks;      // offsets in streamSent where a send failed
  int socketsOpen = 0;                   // opened and not closed
  long calls = 0;                        // platform calls in all
  long callsAfterExhausted = 0;          // calls once the input was used up
  int64_t nowMilliseconds = 0;           // fake clock
  int64_t exhaustedAtMilliseconds = -1;  // fake clock when the input ran out
  long longestWaitMilliseconds = 0;      // the largest bound any wait had
  bool unboundedWait = false;            // a wait without bound happened
};
const Record& record();

// True when both halves of the input are used up.
bool exhausted();

// How many answer bytes the library has taken so far, from the front of the input.
size_t answersTaken();

}  // namespace fake
