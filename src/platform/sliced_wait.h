// The real sides' waits under a caller's control: one wait of the system's in slices of
// CONTROL_SLICE_MILLISECONDS, the control looked at between them, so a cancel from another
// thread is seen within a slice without any descriptor to wake. Included by the sides only.
#pragma once

#include "platform/platform.h"

namespace platform_detail {

inline uint64_t ceilMilliseconds(const WaitTime& t) {
  const long long ms = static_cast<long long>(t.seconds) * 1000 + (t.microseconds + 999) / 1000;
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// `waitOnce(const WaitTime* slice)` waits once; its Done or Failed ends the wait.
template <class WaitOnce>
IoStatus waitInSlices(const WaitTime* timeout, const TransferControl* control, WaitOnce waitOnce) {
  const uint64_t start = platformMonotonicMilliseconds();
  const uint64_t end = timeout == nullptr ? 0 : start + ceilMilliseconds(*timeout);
  for (;;) {
    const uint64_t now = platformMonotonicMilliseconds();
    if (controlSaysStop(control, now)) return IoStatus::Stopped;
    uint64_t slice = CONTROL_SLICE_MILLISECONDS;
    if (control->deadline != 0 && control->deadline - now < slice) slice = control->deadline - now;
    if (timeout != nullptr) {
      const uint64_t left = end > now ? end - now : 0;
      if (left < slice) slice = left;
    }
    const WaitTime wait{static_cast<long>(slice / 1000), static_cast<long>(slice % 1000) * 1000};
    const IoStatus status = waitOnce(&wait);
    if (status != IoStatus::TimedOut) return status;
    if (timeout != nullptr && platformMonotonicMilliseconds() >= end) return IoStatus::TimedOut;
  }
}

}  // namespace platform_detail
