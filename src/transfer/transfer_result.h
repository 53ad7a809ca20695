// What a transfer tells its caller, the only way the transfer code reports: how it ended, the
// message for the caller (bounded, and already valid modified UTF-8, so the layer facing the
// VM can pass it on as it stands), and for a read the file. The first failure recorded wins:
// what happens after it (an ERROR packet that fails to go out, say) cannot replace it.
#pragma once

#include <cstddef>

#include "transfer/file_buffer.h"
#include "transfer/tftp_packet.h"

enum class TransferOutcome {
  Success,
  ReadFailure,   // a read failed, or any connect
  WriteFailure,  // a write failed
  OutOfMemory,   // the library's own memory ran out
};

// Every message a transfer reports, but for a controller's own ERROR texts.
inline constexpr const char* TRANSACTION_FAILED = "transaction failed, aborting\n";
inline constexpr const char* TRANSACTION_FAILED_EBADOP = "transaction failed with \"EBADOP\", aborting\n";
inline constexpr const char* SOCKET_CREATION_FAILED = "Socket Creation failed";
inline constexpr const char* NO_ACK_RECEIVED = "no ack received";
inline constexpr const char* NO_DATA_RECEIVED = "no DATA received";
inline constexpr const char* INVALID_BLOCK_RECEIVED = "invalid block received";
inline constexpr const char* CONNECT_FAILED = "connect failed";
inline constexpr const char* CONNECT_FAILED_INET_PTON = "connect failed (inet_pton)";
inline constexpr const char* TRANSFER_OUT_OF_MEMORY = "Out of memory";
// The library's own refusals, before anything is sent.
inline constexpr const char* TFTP_FILE_NAME_TOO_LONG = "file name too long for a TFTP request";
inline constexpr const char* FILE_NAME_TOO_LONG_MESSAGE = "file name too long for the block size";
inline constexpr const char* UNEXPECTED_ENCRYPTED_DATA_MESSAGE = "encrypted DATA in a plain transfer";

// The longest ERROR text taken over: the payload of the largest packet either transport reads.
inline constexpr size_t TFTP_ERROR_TEXT_LIMIT = STFTP_LARGE_BLOCK;

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Success;
  char message[TFTP_ERROR_TEXT_LIMIT + 1] = {};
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

// Frees what the result owns (a read's file).
void transferResultFree(TransferResult* result);
