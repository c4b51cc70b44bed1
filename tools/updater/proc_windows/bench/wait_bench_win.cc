// How soon waitForExit notices the end of a process: the time from the
// process's recorded exit to the return of the wait, over a few runs.
// Prints figures; judges nothing.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/win32.h"
#include "proc_windows/proc_test_util_win.h"
#include "proc_windows/wait.h"

namespace {

int64_t Ticks(const FILETIME& ft) {
  return (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;  // 100 ns units
}

}  // namespace

int main() {
  using namespace qu;
  const std::string sleeper = proctest::HelperPath(QU_SLEEPER_NAME);
  std::vector<double> lag_ms;
  for (int i = 0; i < 10; ++i) {
    proctest::Started s = proctest::Start(sleeper, "300");
    if (!s.process) return 1;
    Status st = waitForExit(s.pid, Duration{30 * kSecond});
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    FILETIME created, exited, kernel, user;
    if (!st || !GetProcessTimes(s.process.get(), &created, &exited, &kernel, &user)) return 1;
    lag_ms.push_back(static_cast<double>(Ticks(now) - Ticks(exited)) / 1e4);
  }
  std::sort(lag_ms.begin(), lag_ms.end());
  std::printf(
      "wait: end of process to return of waitForExit over %zu runs: median %.2f ms, max %.2f ms\n",
      lag_ms.size(), lag_ms[lag_ms.size() / 2], lag_ms.back());

  // An id that names no process: one failed open, no wait.
  proctest::Started gone = proctest::Start(sleeper, "0");
  WaitForSingleObject(gone.process.get(), INFINITE);
  uint32_t pid = gone.pid;
  gone.process.Reset();
  const int kRuns = 1000;
  int64_t t0 = SystemClock().Now();
  for (int i = 0; i < kRuns; ++i) {
    if (!waitForExit(pid, Duration{30 * kSecond})) return 1;
  }
  std::printf("wait: id of no process, %d calls: %.1f us per call\n", kRuns,
              static_cast<double>(SystemClock().Now() - t0) / kRuns / 1e3);
  return 0;
}
