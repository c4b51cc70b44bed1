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

}  // namespace qu
