// A caller's hold on one transfer: the stop signal that the platform's waits end with (cancel,
// deadline, wake handle), and the transfer's own share: the byte limit of a receive and the
// listener told of the progress.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct TransferControl {
  StopSignal stop;  // its handle opened with the control (platformOpenStopSignal), closed with it
  uint64_t maxBytes = 0;  // a receive fails once more than this would arrive; 0: no limit
  // Called on the transfer's thread as bytes move, at most every PROGRESS_INTERVAL_MILLISECONDS;
  // false cancels the transfer. Null: nobody listens.
  bool (*report)(void* context, uint64_t done) = nullptr;
  void* reportContext = nullptr;
  uint64_t lastReport = 0;  // when it was last called (or the transfer started)
};
inline constexpr uint64_t PROGRESS_INTERVAL_MILLISECONDS = 100;

// The stop of a control; null for none.
inline const StopSignal* stopOf(const TransferControl* control) {
  return control == nullptr ? nullptr : &control->stop;
}

// Whether the control (null: none) says stop at `now`: cancelled, or past its deadline.
inline bool controlSaysStop(const TransferControl* control, uint64_t now) { return stopSaysStop(stopOf(control), now); }

// Whether `more` bytes may come in after `have`.
inline bool withinLimit(const TransferControl* control, uint64_t have, uint64_t more) {
  return control == nullptr || control->maxBytes == 0 || (have <= control->maxBytes && more <= control->maxBytes - have);
}

// Calls the listener with `done` bytes moved when its interval has passed; false when the
// listener asked to stop (the control is then cancelled, so every wait after it stops).
bool reportProgress(TransferControl* control, uint64_t done);
