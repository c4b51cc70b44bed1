// A monotonic clock and a sleep, behind an interface that tests replace so
// that waits and retry schedules run without waiting.
#pragma once

#include <cstdint>

#include "base/format.h"

namespace qu {

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds on a monotonic clock; only differences mean anything.
  virtual int64_t Now() = 0;
  virtual void Sleep(Duration d) = 0;
};

// The system's monotonic clock and real sleeps.
Clock& SystemClock();

// The largest timeout a Windows wait takes as a finite time: one more
// (INFINITE, all 32 bits set) means forever.
inline constexpr uint32_t kMaxFiniteTimeoutMs = 0xFFFFFFFE;

// A duration as a Windows wait's timeout: whole milliseconds, none below
// zero, and a longer span one millisecond short of forever.
constexpr uint32_t TimeoutMs(Duration d) {
  const int64_t ms = d.ns / kMillisecond;
  if (ms <= 0) return 0;
  return ms > int64_t{kMaxFiniteTimeoutMs} ? kMaxFiniteTimeoutMs : static_cast<uint32_t>(ms);
}

}  // namespace qu
