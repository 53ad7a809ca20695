// The controller of the fuzz targets over the fake platform (tests/support/fake_platform.h):
// it plays the other end from the fuzzer's bytes.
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

#include "fake_platform.h"

namespace fuzzed {

// The controller's transfer address (UDP) and its stranger neighbours.
inline constexpr uint16_t CONTROLLER_TRANSFER_PORT = 50000;
// The host strangers send from (127.0.0.2); the controller is 127.0.0.1.
inline constexpr uint8_t STRANGER_HOST_LAST_BYTE = 2;

// Starts a scene over `data`; the fake's record is reset. Any misuse of the platform aborts.
void start(const uint8_t* data, size_t size);

// True when both halves of the input are used up.
bool exhausted();

// How many answer bytes the library has taken so far, from the front of the input.
size_t answersTaken();

inline bool toStranger(const NetAddress& to) { return to.address[0] == 127 && to.address[3] == STRANGER_HOST_LAST_BYTE; }

}  // namespace fuzzed
