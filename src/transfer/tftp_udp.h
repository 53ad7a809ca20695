// TFTP over UDP (RFC 1350, "octet" mode, 512-byte blocks, one packet in flight): the
// transfers behind tftpSend and tftpRecv. Only the platform layer is called for the network,
// so the loops can be driven through a fake platform side as well; the outcome goes back as a
// TransferResult, which the native methods turn into what Java sees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transfer/tftp_packet.h"
#include "transfer/file_source.h"
#include "transfer/transfer_request.h"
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

// After the first resend that a repeated answer asked for, a repeated answer sends the packet
// again only when its latest copy went out at least this long ago: copies a path made on the
// way arrive together, a controller asking again after its own time-out does not.
inline constexpr uint64_t TFTP_REPEAT_RESEND_GAP_MS = 250;

// The retransmission clock of the one packet outstanding (the request, the current DATA or the
// last ACK). It goes out first, then again each time TFTP_ANSWER_WAIT_MS pass without the
// awaited answer, TFTP_EXCHANGE_CYCLES times in all; after the last cycle the exchange fails.
// Answers that bring no progress neither send nor move this clock, so no packet is waited for
// longer than TFTP_EXCHANGE_CYCLES * TFTP_ANSWER_WAIT_MS (plus the send repeats). A new packet
// starts a new schedule.
struct TftpSchedule {
  int cycles = 0;           // cycles begun: 0 until the packet first went out
  int copies = 0;           // copies of the packet sent, resends of every kind included
  uint64_t cycleEnd = 0;    // when the current cycle runs out (monotonic milliseconds)
  uint64_t lastCopyAt = 0;  // when the latest copy went out
};

// Each transfer passes through these: the request is outstanding (its answer teaches the
// transfer address), then the blocks, then it is over.
enum class TransferPhase { Request, Blocks, Done };

// One TFTP transfer: its socket, the controller's address (port 69 until the first answer
// teaches the transfer port), where it stands, the clock of the outstanding packet, and the
// packets themselves.
struct TftpTransfer {
  PlatformSocket socket;
  NetAddress server;
  TransferPhase phase;
  TftpSchedule schedule;
  uint8_t packet[TFTP_PACKET_SIZE];  // the outstanding packet: the request, a DATA or an ACK
  size_t packetLength;
  uint8_t answer[TFTP_PACKET_SIZE];  // the last answer received
  NetAddress answerFrom;
  TransferControl* control;  // the caller's, or null
};

// Sends the outstanding packet on the clock of its schedule (first, or again when a cycle runs
// out) and waits for one answer from the controller in t->answer. Done with the answer's length
// and its source in t->answerFrom; otherwise the exchange failed: TimedOut when the schedule ran
// out, TooLong for a datagram from the controller longer than the buffer, Failed when sending,
// waiting or receiving failed. Calling it again waits on where the last call stopped.
// Only the controller counts: in the request phase any port of the server's address,
// afterwards exactly the server. Anything else is a stranger's, answered with ERROR 5.
IoResult tftpExchange(TftpTransfer* t);

// Sends the outstanding packet once more at once, outside its clock (a repeated previous
// answer says it was lost). False when the socket refused it every time.
bool tftpResend(TftpTransfer* t);

// Sends the outstanding packet (the last ACK) with its repeats, awaiting nothing.
void tftpSendOnly(TftpTransfer* t);

// Sends ERROR 0 once to the server: "Undefined error code", or the message of a stop of the
// caller's control (stoppedByControl).
void sendTftpError(const TftpTransfer* t, const TransferResult& result);

// The whole of tftpSend and tftpRecv below the VM, for a request of the UDP transport: the file
// name checked against the request packet, a socket of its own, the host read as inet_addr
// reads it, the transfer, the socket
// closed again. A read's file goes to `result->file` (allocated also for an empty file);
// failures go to `result` as read or write failures or out of memory, with no file. Under a
// control (null for the plain methods: then exactly as without one) every wait and pause stops
// with it (TRANSFER_CANCELLED or TRANSFER_DEADLINE, ERROR 0 sent), a read stops before its data
// would pass maxBytes (ERROR 0 sent), and progress is reported by block.
void tftpWriteFile(const TransferRequest& request, const uint8_t* data, size_t length, TransferResult* result,
                   TransferControl* control = nullptr);
void tftpReadFile(const TransferRequest& request, TransferResult* result, TransferControl* control = nullptr);

// The same from any source and into any sink: a write sends exactly the source's length, a
// read appends each block to the sink before its ACK. The whole-buffer forms above are these
// with the memory source and sink.
void tftpWriteFrom(const TransferRequest& request, const FileSource& source, TransferResult* result,
                   TransferControl* control = nullptr);
void tftpReadInto(const TransferRequest& request, const FileSink& sink, TransferResult* result,
                  TransferControl* control = nullptr);
