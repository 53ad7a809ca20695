// TFTP over UDP (RFC 1350, "octet" mode, 512-byte blocks, one packet in flight): the
// transfers behind tftpSend and tftpRecv. Only the platform layer is called for the network,
// so the loops can be driven through a fake platform side as well; the outcome goes back as a
// TransferResult, which the native methods turn into what Java sees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transfer/tftp_packet.h"
#include "transfer/transfer_result.h"

inline constexpr uint16_t TFTP_PORT = 69;
// An unanswered packet goes out TFTP_EXCHANGE_CYCLES times, TFTP_ANSWER_WAIT_MS apart.
inline constexpr int TFTP_EXCHANGE_CYCLES = 5;
inline constexpr uint64_t TFTP_ANSWER_WAIT_MS = 5000;
// A send the socket refuses is repeated up to TFTP_SEND_REPEATS times, this far apart.
inline constexpr int TFTP_SEND_REPEATS = 5;
inline constexpr unsigned TFTP_SEND_REPEAT_DELAY_MS = 1000;
// The longest file name whose request fits the 516-byte packet buffer.
inline constexpr size_t TFTP_MAX_FILE_NAME_LENGTH = TFTP_PACKET_SIZE - tftpRequestLength(0);

// What every failed exchange returns.
inline constexpr int TFTP_EXCHANGE_FAILED = -1;

// The retransmission clock of the one packet outstanding (the request, the current DATA or the
// last ACK). It goes out first, then again each time TFTP_ANSWER_WAIT_MS pass without the
// awaited answer, TFTP_EXCHANGE_CYCLES times in all; after the last cycle the exchange fails.
// Answers that bring no progress neither send nor move this clock, so no packet is waited for
// longer than TFTP_EXCHANGE_CYCLES * TFTP_ANSWER_WAIT_MS (plus the send repeats). A new packet
// starts a new schedule.
struct TftpSchedule {
  int cycles = 0;         // cycles begun: 0 until the packet first went out
  int copies = 0;         // copies of the packet sent, resends of every kind included
  uint64_t cycleEnd = 0;  // when the current cycle runs out (monotonic milliseconds)
  uint64_t lastCopyAt = 0;  // when the latest copy went out
};

// After the first resend that a repeated answer asked for, a repeated answer sends the packet
// again only when its latest copy went out at least this long ago: copies a path made on the
// way arrive together, a controller asking again after its own time-out does not.
inline constexpr uint64_t TFTP_REPEAT_RESEND_GAP_MS = 250;

// Sends `packet` (none when null or `packetLength` is 0) to `destination` on the clock of
// `schedule` and waits for one answer in `receiveBuffer`. Returns the answer's length with its
// source in `source`, or TFTP_EXCHANGE_FAILED: sending failed, the wait or receive failed, a
// datagram was longer than the buffer, the schedule ran out, or nothing was to be received (no
// buffer). Calling it again with the same schedule waits on where the last call stopped.
// Only the controller counts: while `learning`, any port of the destination's address;
// afterwards exactly the destination. Anything else is a stranger's, answered with ERROR 5.
int tftpExchange(PlatformSocket socket, const NetAddress& destination, bool learning, NetAddress* source,
                 const uint8_t* packet, size_t packetLength, uint8_t* receiveBuffer, size_t capacity,
                 TftpSchedule* schedule);

// Sends the outstanding packet once more at once, outside its clock (a repeated previous
// answer says it was lost). False when the socket refused it every time.
bool tftpResend(PlatformSocket socket, const NetAddress& destination, const uint8_t* packet, size_t packetLength,
                TftpSchedule* schedule);

// Sends ERROR 0 "Undefined error code" once to `server`, built in `buffer` (516 bytes).
void sendTftpError(PlatformSocket socket, const NetAddress& server, uint8_t* buffer);

// Writes `length` bytes of `data` after the WRQ in `packet` (516 bytes, reused for the DATA
// packets). `server` becomes the controller's transfer address. Failures go to `result` as
// write failures.
void tftpSendFile(PlatformSocket socket, NetAddress* server, uint8_t* packet, size_t requestLength, const uint8_t* data,
                  size_t length, TransferResult* result);

// Reads a file after the RRQ in `request` into `result->file` (allocated also for an empty
// file). Failures go to `result` as read failures or out of memory, with no file.
void tftpRecvFile(PlatformSocket socket, NetAddress* server, const uint8_t* request, size_t requestLength,
                  TransferResult* result);

// The whole of tftpSend and tftpRecv below the VM: the file name checked against the request
// packet, a socket of its own, `host` read as inet_addr reads it, the transfer, the socket
// closed again.
void tftpWriteFile(const char* host, const char* fileName, const uint8_t* data, size_t length, TransferResult* result);
void tftpReadFile(const char* host, const char* fileName, TransferResult* result);
