// A clock for tests of retries and waits that moves a little at every
// reading, so that a span of 0 never retries, and sleeps without waiting.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace qu::testing {

class TickingClock final : public Clock {
 public:
  int64_t Now() override { return ++now_; }
  void Sleep(Duration d) override { now_ += d.ns; }

 private:
  int64_t now_ = 0;
};

}  // namespace qu::testing
