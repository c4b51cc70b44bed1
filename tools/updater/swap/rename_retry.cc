/*
 * Retries one rename, doubling the delay from 100 ms while it is under 2 s, so it waits 100, 200,
 * 400, 800, 1600, then 3200 ms for good. The deadline is checked only after a failed attempt, so
 * an attempt always follows each sleep, even one that ends past the deadline.
 */
#include "swap/rename_retry.h"

#include <limits>

#include "base/journal_lines.h"

namespace qu {

Status renameRetry(std::string_view from, std::string_view to, Duration span, Log& log,
                   fs::FileSystem& fs, Clock& clock) {
  constexpr int64_t kFirstDelay = 100 * kMillisecond;
  constexpr int64_t kDoubleBelow = 2 * kSecond;
  const int64_t now = clock.Now();
  // A span too long to add counts as no deadline at all.
  const int64_t deadline = span.ns > std::numeric_limits<int64_t>::max() - now
                               ? std::numeric_limits<int64_t>::max()
                               : now + span.ns;
  int64_t delay = kFirstDelay;
  for (;;) {
    Status st = fs.Rename(from, to);
    if (st) return st;
    if (clock.Now() > deadline) return st;
    // 1600 is below 2 s and gives 3200; 3200 is not, so it stays.
    int64_t next = delay < kDoubleBelow ? 2 * delay : delay;
    logf(log, journal_lines::kRenameRetried, from, to, st.error(), Duration{delay});
    clock.Sleep(Duration{delay});
    delay = next;
  }
}

Status renameRetry(std::string_view from, std::string_view to, Duration span, Log& log) {
  return renameRetry(from, to, span, log, fs::System(), SystemClock());
}

}  // namespace qu
