// Waiting until the application's process has ended, bounded by a deadline
// on a monotonic clock.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/format.h"
#include "platform/clock.h"

namespace qu {

// The three system calls of the wait, so that tests can produce the
// outcomes a real system rarely gives (access denied, a failed wait).
class ProcessWaitApi {
 public:
  using Handle = void*;

  static constexpr uint32_t kWaitObject0 = 0;
  static constexpr uint32_t kWaitTimeout = 258;
  static constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

  virtual ~ProcessWaitApi() = default;
  // OpenProcess(SYNCHRONIZE, FALSE, pid).  On failure returns nullptr and
  // stores the system error code in *error (sys::code::kInvalidParameter:
  // no such process).
  virtual Handle Open(uint32_t pid, uint32_t* error) = 0;
  // WaitForSingleObject(h, ms); its raw result.
  virtual uint32_t Wait(Handle h, uint32_t ms) = 0;
  // CloseHandle(h); the outcome does not matter to the wait.
  virtual void Close(Handle h) = 0;
};

// The real calls.
ProcessWaitApi& SystemProcessWaitApi();

// Returns once the process `pid` no longer runs, or the error
// "toujours vivant apres <wait>" when it still runs after `wait`.  An id
// outside 0..4294967295 names no process: success at once.
Status waitForExit(int64_t pid, Duration wait);
Status waitForExit(int64_t pid, Duration wait, ProcessWaitApi& api, Clock& clock);

// The reading of `clock` at which a wait of `wait` that starts now ends,
// held at the clock's largest reading instead of overflowing.
int64_t waitDeadline(Clock& clock, Duration wait);

// The same wait, until a deadline taken earlier, so that later waits can
// share it.  `wait` is the span the error names.
Status waitForExitUntil(int64_t pid, int64_t deadline, Duration wait, ProcessWaitApi& api,
                        Clock& clock);

// One wait on an open process handle until `deadline` (a reading of
// `clock`), closing the handle on every way out.  Gives true when the
// process has ended, false when nothing was learnt, and the
// "toujours vivant" error (naming `wait`) when the deadline came first.
Expected<bool> waitOnHandle(ProcessWaitApi& api, Clock& clock, ProcessWaitApi::Handle handle,
                            int64_t deadline, Duration wait);

}  // namespace qu
