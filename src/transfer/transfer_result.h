// What a transfer tells its caller, the only way the transfer code reports: how it ended, the
// message for the caller (bounded, and already valid modified UTF-8, so the layer facing the
// VM can pass it on as it stands), and for a read the file. The first failure recorded wins:
// what happens after it (an ERROR packet that fails to go out, say) cannot replace it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transfer/file_buffer.h"
#include "transfer/transfer_control.h"
#include "transfer/tftp_packet.h"

enum class TransferOutcome {
  Success,
  ReadFailure,   // a read failed, or any connect
  WriteFailure,  // a write failed
  OutOfMemory,   // the library's own memory ran out
};

// Every message a transfer reports, but for a controller's own ERROR texts, comes from the one
// list src/transfer/library_texts.txt, which kqtool's comparisons use too.
#include "transfer/library_texts.h"

// The longest ERROR text taken over: the payload of the largest packet either transport reads.
inline constexpr size_t TFTP_ERROR_TEXT_LIMIT = STFTP_LARGE_BLOCK;

// What made a transfer fail, decided where the failure is: never read back from a message (a
// controller's ERROR text may say anything, the library's words included). Java's
// de.norbix.kqcommon.tools.FailureKind has a constant of each name but None.
enum class FailureKind {
  None,             // no failure
  Cancelled,        // TRANSFER_CANCELLED: the control was cancelled (a listener asked to stop)
  Deadline,         // TRANSFER_DEADLINE
  SizeLimit,        // TRANSFER_LIMIT_PREFIX...: a receive reached the control's maxBytes
  ControllerError,  // the controller's ERROR packet or frame: its text, its code
  ConnectRefused,   // CONNECT_FAILED: nothing listens on the controller's port
  ConnectNoAnswer,  // CONNECT_FAILED: nothing answered the connect
  Unreachable,      // CONNECT_FAILED: no route to the host, or the network is unreachable
  BadAddress,       // CONNECT_FAILED_INET_PTON: the host text is no address of its family
  Socket,           // SOCKET_CREATION_FAILED, TRANSFER_NO_WAKE_HANDLE, CONNECT_FAILED for any other reason,
                    // TRANSACTION_FAILED when the system refused a send, wait or receive
  NoAnswer,         // TRANSACTION_FAILED: the TFTP resend schedule or an STFTP frame's bound ran out
  ConnectionLost,   // TRANSACTION_FAILED: the controller closed or reset the STFTP connection
  Protocol,         // a packet or frame of the wrong kind, number or size: NO_ACK_RECEIVED,
                    // NO_DATA_RECEIVED, INVALID_BLOCK_RECEIVED, TRANSACTION_FAILED_EBADOP,
                    // UNEXPECTED_ENCRYPTED_DATA_MESSAGE, TRANSACTION_FAILED (a datagram or frame
                    // too long)
  NameTooLong,      // TFTP_FILE_NAME_TOO_LONG, FILE_NAME_TOO_LONG_MESSAGE
  OutOfMemory,      // TRANSFER_OUT_OF_MEMORY
  LocalFile,        // TRANSFER_SOURCE_FAILED, TRANSFER_SINK_FAILED: a caller's source or sink failed
};

// The kind of an exchange that gave no packet, by how its I/O ended.
FailureKind kindOfStatus(IoStatus status);

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Success;
  FailureKind kind = FailureKind::None;
  int controllerErrorCode = -1;  // the code of the controller's ERROR (ControllerError), else -1
  char message[TFTP_ERROR_TEXT_LIMIT + 1] = {};
  // Why a connect failed as the system said, beside the message, which stays the library's own;
  // reason None otherwise. For NoAnswer (also a deadline that passed during the connect) the
  // time waited.
  ConnectFailure connect{};
  uint64_t connectWaitedMilliseconds = 0;
  FileBuffer file{};  // a read's file; owned by the result (transferResultFree)
};

inline bool transferFailed(const TransferResult& result) { return result.outcome != TransferOutcome::Success; }

// Records a failure of `kind` with one of the fixed messages above (or another NUL-terminated
// constant text no longer than the message room), unless one is recorded already.
void failTransfer(TransferResult* result, TransferOutcome outcome, FailureKind kind, const char* message);
// Records the text of a received ERROR packet (up to its first 0 byte or the packet's end, at
// most TFTP_ERROR_TEXT_LIMIT bytes), made valid modified UTF-8, and its code, as a
// ControllerError, unless a failure is recorded.
void failWithErrorText(TransferResult* result, TransferOutcome outcome, const ReceivedPacket& error);
inline void failOutOfMemory(TransferResult* result) {
  failTransfer(result, TransferOutcome::OutOfMemory, FailureKind::OutOfMemory, TRANSFER_OUT_OF_MEMORY);
}

// A transfer its stop (null: a cancel) ended: TRANSFER_CANCELLED, or TRANSFER_DEADLINE when it was not
// cancelled (unless a failure is recorded).
void failStopped(TransferResult* result, TransferOutcome outcome, const StopSignal* stop);
// Whether the recorded failure is a stop the caller's control made (a cancel, the deadline, the
// size limit): the ERROR that tells the controller then carries its message
// (buildTftpStopError) in place of the generic text the library's other failures send.
inline bool stoppedByControl(const TransferResult& result) {
  return result.kind == FailureKind::Cancelled || result.kind == FailureKind::Deadline ||
         result.kind == FailureKind::SizeLimit;
}
// A receive that would pass the control's maxBytes: the limit's text with the number.
void failLimit(TransferResult* result, TransferOutcome outcome, uint64_t limit);

// Building the texts of messages, with room enough at `text`: the decimal digits of `value`, or
// the NUL-terminated `more`, appended at text[at] (no terminator); the new end.
size_t appendNumber(char* text, size_t at, uint64_t value);
size_t appendText(char* text, size_t at, const char* more);

// Whether a transfer under `control` (null: none) may begin: false after recording why not:
// the control has no wake handle (TRANSFER_NO_WAKE_HANDLE: nothing could end its waits), or it
// says stop already. Nothing is sent and no socket opened before this.
bool controlLetsStart(const TransferControl* control, TransferOutcome outcome, TransferResult* result);

// Frees what the result owns (a read's file).
void transferResultFree(TransferResult* result);
