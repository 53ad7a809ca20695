// What a failed transfer's result becomes at the edge to Java: the name of its kind's constant in
// de.norbix.kqcommon.tools.FailureKind, and the words of a failed connect's reason.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transfer/transfer_result.h"

// The FailureKind constant's name ("CANCELLED", "CONTROLLER_ERROR", ...); null for None.
const char* failureKindName(FailureKind kind);

// Room for the longest reason text with its terminator.
inline constexpr size_t CONNECT_REASON_TEXT_CAPACITY = 64;

// The reason's words into `text` (CONNECT_REASON_TEXT_CAPACITY bytes), lower-case ASCII:
// "connection refused", "no route to host", "network is unreachable", "connection reset",
// "address not available", "not permitted", "error N" for another system number (on Windows
// "failed"), and for NoAnswer "no answer within N s" (N the seconds waited, rounded) or
// "no answer within N ms" for a wait under a second. False (and "") for None.
bool connectReasonText(const ConnectFailure& failure, uint64_t waitedMilliseconds, char* text);
