/*
 * Records how a transfer failed, from a fixed message or a received ERROR packet, and frees the
 * file a result owns.
 */
#include "transfer/transfer_result.h"

#include <cstring>

#include "transfer/modified_utf8.h"

void failTransfer(TransferResult* result, TransferOutcome outcome, const char* message) {
  if (transferFailed(*result)) return;
  result->outcome = outcome;
  std::strncpy(result->message, message, sizeof result->message - 1);
  // strncpy writes no terminator when the message fills all the room it was given, so the last
  // byte is set here.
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
