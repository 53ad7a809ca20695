// The real sides' waits: one wait of the system's on the socket and, under a stop, the stop's
// wake handle, its bound the caller's and cut at the stop's deadline. A cancel signals the
// handle, so it ends the wait at once; nothing is looked at in slices. Included by the sides only.
#pragma once

#include "platform/platform.h"

namespace platform_detail {

inline uint64_t ceilMilliseconds(const WaitTime& t) {
  const long long ms = static_cast<long long>(t.seconds) * 1000 + (t.microseconds + 999) / 1000;
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// How one wait of the system's ended.
enum class WaitEnd {
  Ready,        // the socket is ready
  Woken,        // the stop's handle is signalled
  TimedOut,     // its bound ran out
  Interrupted,  // by a signal: waited again for what is left
  Failed,
};

// `waitOnce(int milliseconds)` (-1: no bound) waits once on the socket and, under a stop, its
// handle. Done when the socket is ready, Stopped on a cancel or at the deadline, TimedOut when
// `timeout` (null: none) ran out first, Failed.
template <class WaitOnce>
IoStatus waitUnderStop(const WaitTime* timeout, const StopSignal* stop, WaitOnce waitOnce) {
  const uint64_t end = timeout == nullptr ? 0 : platformMonotonicMilliseconds() + ceilMilliseconds(*timeout);
  for (;;) {
    const uint64_t now = platformMonotonicMilliseconds();
    if (stopSaysStop(stop, now)) return IoStatus::Stopped;
    long long bound = timeout == nullptr ? -1 : static_cast<long long>(end > now ? end - now : 0);
    bool atDeadline = false;
    if (stop != nullptr && stop->deadline != 0) {
      const long long left = static_cast<long long>(stop->deadline - now);
      atDeadline = bound < 0 || left <= bound;
      if (atDeadline) bound = left;
    }
    if (bound > 0x7fffffff) bound = 0x7fffffff;
    switch (waitOnce(static_cast<int>(bound))) {
      case WaitEnd::Ready: return IoStatus::Done;
      case WaitEnd::Woken: return IoStatus::Stopped;
      case WaitEnd::Failed: return IoStatus::Failed;
      case WaitEnd::TimedOut:
        if (!atDeadline) return IoStatus::TimedOut;
        break;  // the deadline: Stopped once the clock says it passed
      case WaitEnd::Interrupted: break;
    }
  }
}

}  // namespace platform_detail
