#include "transfer/transfer_result.h"

#include <cstring>

#include "transfer/modified_utf8.h"

void failTransfer(TransferResult* result, TransferOutcome outcome, const char* message) {
  if (transferFailed(*result)) return;
  result->outcome = outcome;
  std::strncpy(result->message, message, sizeof result->message - 1);
  result->message[sizeof result->message - 1] = '\0';
}

void failWithErrorText(TransferResult* result, TransferOutcome outcome, const ReceivedPacket& error) {
  if (transferFailed(*result)) return;
  size_t length = tftpErrorTextLength(error);
  if (length > TFTP_ERROR_TEXT_LIMIT) length = TFTP_ERROR_TEXT_LIMIT;
  result->outcome = outcome;
  copyAsModifiedUtf8(error.payload, length, result->message);
}

void transferResultFree(TransferResult* result) { fileBufferFree(&result->file); }

void failStopped(TransferResult* result, TransferOutcome outcome, const TransferControl* control) {
  const bool cancelled = control == nullptr || control->cancelled.load(std::memory_order_relaxed);
  failTransfer(result, outcome, cancelled ? TRANSFER_CANCELLED : TRANSFER_DEADLINE);
}

namespace {

// Appends the decimal digits of `value` at text[at]; the new end.
size_t appendNumber(char* text, size_t at, uint64_t value) {
  char digits[24];
  size_t n = 0;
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

}  // namespace

void failLimit(TransferResult* result, TransferOutcome outcome, uint64_t limit) {
  if (transferFailed(*result)) return;
  char text[128];
  size_t at = appendText(text, 0, TRANSFER_LIMIT_PREFIX);
  at = appendNumber(text, at, limit);
  at = appendText(text, at, " bytes");
  text[at] = '\0';
  failTransfer(result, outcome, text);
}

void noAnswerReason(char* reason, uint64_t waitedMilliseconds) {
  // Under a second in milliseconds: a deadline's wait of 300 ms is no "0 s".
  size_t at = appendText(reason, 0, "no answer within ");
  if (waitedMilliseconds < 1000) {
    at = appendNumber(reason, at, waitedMilliseconds);
    at = appendText(reason, at, " ms");
  } else {
    at = appendNumber(reason, at, (waitedMilliseconds + 500) / 1000);
    at = appendText(reason, at, " s");
  }
  reason[at] = '\0';
}

bool reportProgress(TransferControl* control, uint64_t done) {
  if (control == nullptr) return true;
  control->progress.store(done, std::memory_order_relaxed);
  if (control->report == nullptr) return true;
  const uint64_t now = platformMonotonicMilliseconds();
  if (now - control->lastReport < PROGRESS_INTERVAL_MILLISECONDS) return true;
  control->lastReport = now;
  if (control->report(control->reportContext, done)) return true;
  control->cancelled.store(true);
  return false;
}
