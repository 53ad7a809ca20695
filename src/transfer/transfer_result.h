// What a transfer tells its caller, the only way the transfer code reports: how it ended, the
// message for the caller (bounded, and already valid modified UTF-8, so the layer facing the
// VM can pass it on as it stands), and for a read the file. The first failure recorded wins:
// what happens after it (an ERROR packet that fails to go out, say) cannot replace it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transfer/file_buffer.h"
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

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Success;
  char message[TFTP_ERROR_TEXT_LIMIT + 1] = {};
  // Why a connect failed as the system said ("connection refused", "no answer within 60 s"),
  // beside the message, which stays the library's own; empty otherwise.
  char reason[PLATFORM_REASON_CAPACITY] = {};
  FileBuffer file{};  // a read's file; owned by the result (transferResultFree)
};

inline bool transferFailed(const TransferResult& result) { return result.outcome != TransferOutcome::Success; }

// Records a failure with one of the fixed messages above (or another NUL-terminated constant
// text no longer than the message room), unless one is recorded already.
void failTransfer(TransferResult* result, TransferOutcome outcome, const char* message);
// Records the text of a received ERROR packet (up to its first 0 byte or the packet's end, at
// most TFTP_ERROR_TEXT_LIMIT bytes), made valid modified UTF-8, unless a failure is recorded.
void failWithErrorText(TransferResult* result, TransferOutcome outcome, const ReceivedPacket& error);
inline void failOutOfMemory(TransferResult* result) {
  failTransfer(result, TransferOutcome::OutOfMemory, TRANSFER_OUT_OF_MEMORY);
}

// A transfer its control stopped: TRANSFER_CANCELLED, or TRANSFER_DEADLINE when it was not
// cancelled (unless a failure is recorded).
void failStopped(TransferResult* result, TransferOutcome outcome, const TransferControl* control);
// A receive that would pass the control's maxBytes: the limit's text with the number.
void failLimit(TransferResult* result, TransferOutcome outcome, uint64_t limit);
// "no answer within N s" into `reason` (N the seconds waited, rounded), or "... N ms" for a
// wait under a second.
void noAnswerReason(char* reason, uint64_t waitedMilliseconds);

// The control's share in a transfer's loop (none of it without a control).
// Whether `more` bytes may come in after `have`.
inline bool withinLimit(const TransferControl* control, uint64_t have, uint64_t more) {
  return control == nullptr || control->maxBytes == 0 || (have <= control->maxBytes && more <= control->maxBytes - have);
}
// Counts `done` bytes moved and calls the listener when its interval has passed; false when the
// listener asked to stop (the control is then cancelled, so every wait after it stops).
bool reportProgress(TransferControl* control, uint64_t done);

// Frees what the result owns (a read's file).
void transferResultFree(TransferResult* result);
