/*
 * Records how a transfer ended in its TransferResult and lets the caller's control hold it back or
 * stop it. The recorders end in failTransfer or follow its rule: once the outcome is not Success,
 * later failures change nothing. controlLetsStart is the check before a transfer begins, and
 * reportProgress the one while bytes move.
 */
#include "transfer/transfer_result.h"

#include <cstring>

#include "transfer/modified_utf8.h"

FailureKind kindOfStatus(IoStatus status) {
  switch (status) {
    case IoStatus::TimedOut: return FailureKind::NoAnswer;
    case IoStatus::Closed: return FailureKind::ConnectionLost;
    case IoStatus::TooLong: return FailureKind::Protocol;
    default: return FailureKind::Socket;
  }
}

void failTransfer(TransferResult* result, TransferOutcome outcome, FailureKind kind, const char* message) {
  if (transferFailed(*result)) return;
  result->outcome = outcome;
  result->kind = kind;
  // strncpy adds no terminator when the text fills the room, so the last byte is set separately.
  std::strncpy(result->message, message, sizeof result->message - 1);
  result->message[sizeof result->message - 1] = '\0';
}

void failWithErrorText(TransferResult* result, TransferOutcome outcome, const ReceivedPacket& error) {
  if (transferFailed(*result)) return;
  size_t length = tftpErrorTextLength(error);
  if (length > TFTP_ERROR_TEXT_LIMIT) length = TFTP_ERROR_TEXT_LIMIT;
  result->outcome = outcome;
  result->kind = FailureKind::ControllerError;
  result->controllerErrorCode = error.field;
  copyAsModifiedUtf8(error.payload, length, result->message);
}

void transferResultFree(TransferResult* result) { fileBufferFree(&result->file); }

void failStopped(TransferResult* result, TransferOutcome outcome, const StopSignal* stop) {
  // A cancel wins over a deadline that has passed as well.
  const bool cancelled = stop == nullptr || stop->cancelled.load(std::memory_order_relaxed);
  if (cancelled) {
    failTransfer(result, outcome, FailureKind::Cancelled, TRANSFER_CANCELLED);
  } else {
    failTransfer(result, outcome, FailureKind::Deadline, TRANSFER_DEADLINE);
  }
}

size_t appendNumber(char* text, size_t at, uint64_t value) {
  char digits[24];
  size_t n = 0;
  // The digits come out lowest first and are then copied backwards: 120 is stored as 0, 2, 1.
  // Testing after the first pass makes 0 give one digit. The largest uint64_t has 20 digits, so 24
  // are enough.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) text[at++] = digits[--n];
  return at;
}

size_t appendText(char* text, size_t at, const char* more) {
  while (*more != '\0') text[at++] = *more++;
  return at;
}

void failLimit(TransferResult* result, TransferOutcome outcome, uint64_t limit) {
  if (transferFailed(*result)) return;
  char text[128];
  size_t at = appendText(text, 0, TRANSFER_LIMIT_PREFIX);
  at = appendNumber(text, at, limit);
  at = appendText(text, at, TRANSFER_LIMIT_SUFFIX);
  text[at] = '\0';
  failTransfer(result, outcome, FailureKind::SizeLimit, text);
}

bool controlLetsStart(const TransferControl* control, TransferOutcome outcome, TransferResult* result) {
  if (control == nullptr) return true;
  if (!stopHasWake(control->stop)) {
    failTransfer(result, outcome, FailureKind::Socket, TRANSFER_NO_WAKE_HANDLE);
    return false;
  }
  if (controlSaysStop(control, platformMonotonicMilliseconds())) {
    failStopped(result, outcome, &control->stop);
    return false;
  }
  return true;
}

bool reportProgress(TransferControl* control, uint64_t done) {
  if (control == nullptr || control->report == nullptr) return true;
  const uint64_t now = platformMonotonicMilliseconds();
  // With lastReport at 1000, a call at 1099 returns true without asking the listener, and one at
  // 1100 asks it.
  if (now - control->lastReport < PROGRESS_INTERVAL_MILLISECONDS) return true;
  // Set before the listener runs, so the time it takes counts towards the next interval.
  control->lastReport = now;
  if (control->report(control->reportContext, done)) return true;
  platformSignalStop(&control->stop);
  return false;
}
