#include "proc_windows/wait.h"

#include <limits>

#include "platform/syserror.h"

namespace qu {
namespace {

constexpr Duration kRetryPause{500 * kMillisecond};
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();

Error StillRunning(Duration wait) { return Errorf("toujours vivant apres %v", wait); }

// a + b, held at the int64 limits instead of overflowing: a wait of
// hundreds of years must not wrap into a deadline in the past.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > kMaxInt64 - b) return kMaxInt64;
  if (b < 0 && a < kMinInt64 - b) return kMinInt64;
  return a + b;
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  if (b == kMinInt64) return a >= 0 ? kMaxInt64 : a - b;
  return SaturatingAdd(a, -b);
}

class HandleCloser {
 public:
  HandleCloser(ProcessWaitApi& api, ProcessWaitApi::Handle h) : api_(api), h_(h) {}
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  ~HandleCloser() { api_.Close(h_); }

 private:
  ProcessWaitApi& api_;
  ProcessWaitApi::Handle h_;
};

}  // namespace

Expected<bool> waitOnHandle(ProcessWaitApi& api, Clock& clock, ProcessWaitApi::Handle handle,
                            int64_t deadline, Duration wait) {
  HandleCloser closer(api, handle);
  for (;;) {
    int64_t remaining = SaturatingSub(deadline, clock.Now());
    if (remaining <= 0) return false;
    // A longer time than the largest finite timeout is waited in slices of
    // it, each followed by a fresh look at the deadline.
    bool sliced = remaining / kMillisecond > int64_t{kMaxFiniteTimeoutMs};
    uint32_t arg = TimeoutMs(Duration{remaining});
    switch (api.Wait(handle, arg)) {
      case ProcessWaitApi::kWaitObject0:
        return true;
      case ProcessWaitApi::kWaitTimeout:
        if (sliced) continue;
        return StillRunning(wait);
      default:  // WAIT_FAILED or a result a process handle should not give
        return false;
    }
  }
}

int64_t waitDeadline(Clock& clock, Duration wait) { return SaturatingAdd(clock.Now(), wait.ns); }

Status waitForExit(int64_t pid, Duration wait, ProcessWaitApi& api, Clock& clock) {
  return waitForExitUntil(pid, waitDeadline(clock, wait), wait, api, clock);
}

Status waitForExitUntil(int64_t pid, int64_t deadline, Duration wait, ProcessWaitApi& api,
                        Clock& clock) {
  // A Windows process id is 32 bits wide: no process can have any other
  // id, and cutting it down could name some unrelated process.
  if (pid < 0 || pid > 0xFFFFFFFF) return Ok();
  for (;;) {
    uint32_t code = 0;
    ProcessWaitApi::Handle h = api.Open(static_cast<uint32_t>(pid), &code);
    if (h != nullptr) {
      Expected<bool> ended = waitOnHandle(api, clock, h, deadline, wait);
      if (!ended) return ended.error();
      if (*ended) return Ok();
    } else if (code == sys::code::kInvalidParameter) {
      return Ok();
    }
    if (clock.Now() > deadline) break;
    clock.Sleep(kRetryPause);
  }
  return StillRunning(wait);
}

}  // namespace qu
