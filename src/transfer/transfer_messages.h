// What both transports raise toward Java, and the controller's ERROR text as a message.
#pragma once

#include <jni.h>

#include <cstddef>

#include "transfer/tftp_packet.h"

inline constexpr const char* TRANSACTION_FAILED = "transaction failed, aborting\n";
inline constexpr const char* TRANSACTION_FAILED_EBADOP = "transaction failed with \"EBADOP\", aborting\n";
inline constexpr const char* SOCKET_CREATION_FAILED = "Socket Creation failed";
inline constexpr const char* NO_ACK_RECEIVED = "no ack received";
inline constexpr const char* NO_DATA_RECEIVED = "no DATA received";
inline constexpr const char* INVALID_BLOCK_RECEIVED = "invalid block received";

// The longest ERROR text taken over: the payload of the largest packet either transport reads.
inline constexpr size_t TFTP_ERROR_TEXT_LIMIT = 16380;

// Raises `exceptionClass` with the text of a received ERROR packet (up to its first 0 byte or the
// packet's end, at most TFTP_ERROR_TEXT_LIMIT bytes), made valid modified UTF-8 first.
void raiseTftpErrorText(JNIEnv* env, const char* exceptionClass, const ReceivedPacket& error);
