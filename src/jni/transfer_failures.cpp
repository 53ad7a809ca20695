#include "jni/transfer_failures.h"

const char* failureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::None: return nullptr;
    case FailureKind::Cancelled: return "CANCELLED";
    case FailureKind::Deadline: return "DEADLINE";
    case FailureKind::SizeLimit: return "SIZE_LIMIT";
    case FailureKind::ControllerError: return "CONTROLLER_ERROR";
    case FailureKind::ConnectRefused: return "CONNECT_REFUSED";
    case FailureKind::ConnectNoAnswer: return "CONNECT_NO_ANSWER";
    case FailureKind::Unreachable: return "UNREACHABLE";
    case FailureKind::BadAddress: return "BAD_ADDRESS";
    case FailureKind::Socket: return "SOCKET";
    case FailureKind::NoAnswer: return "NO_ANSWER";
    case FailureKind::ConnectionLost: return "CONNECTION_LOST";
    case FailureKind::Protocol: return "PROTOCOL";
    case FailureKind::NameTooLong: return "NAME_TOO_LONG";
    case FailureKind::OutOfMemory: return "OUT_OF_MEMORY";
    case FailureKind::LocalFile: return "LOCAL_FILE";
  }
  return nullptr;
}

namespace {

const char* fixedWords(ConnectReason reason) {
  switch (reason) {
    case ConnectReason::Refused: return "connection refused";
    case ConnectReason::NetworkUnreachable: return "network is unreachable";
    case ConnectReason::NoRoute: return "no route to host";
    case ConnectReason::Reset: return "connection reset";
    case ConnectReason::AddressNotAvailable: return "address not available";
    case ConnectReason::NotPermitted: return "not permitted";
    default: return nullptr;
  }
}

}  // namespace

bool connectReasonText(const ConnectFailure& failure, uint64_t waitedMilliseconds, char* text) {
  size_t at = 0;
  if (const char* words = fixedWords(failure.reason)) {
    at = appendText(text, 0, words);
  } else if (failure.reason == ConnectReason::NoAnswer) {
    // Under a second in milliseconds: a deadline's wait of 300 ms is no "0 s".
    at = appendText(text, 0, "no answer within ");
    if (waitedMilliseconds < 1000) {
      at = appendNumber(text, at, waitedMilliseconds);
      at = appendText(text, at, " ms");
    } else {
      at = appendNumber(text, at, (waitedMilliseconds + 500) / 1000);
      at = appendText(text, at, " s");
    }
  } else if (failure.reason == ConnectReason::Other) {
#if defined(_WIN32)
    at = appendText(text, 0, "failed");
#else
    at = appendText(text, 0, "error ");
    at = appendNumber(text, at, static_cast<unsigned>(failure.systemError));
#endif
  }
  text[at] = '\0';
  return at > 0;
}
