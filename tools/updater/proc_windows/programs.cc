/*
 * Waits for the installation's other programs to end. Every look goes through confirmedScan, which
 * scans again every kConfirmStep for up to kConfirmSpan before trusting an empty result. Between
 * looks, the watch waits half a second at most, and never past the deadline.
 */
#include "proc_windows/programs.h"

#include <algorithm>

#include "base/journal_lines.h"

namespace qu {
namespace {

constexpr Duration kLookAgain{500 * kMillisecond};
constexpr size_t kNamed = 10;

// The installation's programs now; an empty look stands only when the
// looks of the next kConfirmSpan find none either.
std::vector<RunningProgram> confirmedScan(ProgramWatch& watch, Clock& clock) {
  std::vector<RunningProgram> running = watch.Scan();
  if (!running.empty()) return running;
  const int64_t until = clock.Now() + kConfirmSpan.ns;
  while (clock.Now() < until) {
    // The last sleep is clipped so the looks end exactly at until. For example, 500 ms at 25 ms
    // steps gives up to 20 more scans.
    clock.Sleep(Duration{std::min(kConfirmStep.ns, until - clock.Now())});
    running = watch.Scan();
    if (!running.empty()) break;
  }
  return running;
}

}  // namespace

std::string describePrograms(const std::vector<RunningProgram>& programs) {
  std::string out;
  for (size_t i = 0; i < programs.size() && i < kNamed; ++i) {
    if (i > 0) out += ", ";
    out += Sprintf("%s pid %d", programs[i].name, programs[i].pid);
  }
  // For example, 12 programs give ten names, then " et 2 autres".
  if (programs.size() > kNamed) out += Sprintf(" et %d autres", programs.size() - kNamed);
  return out;
}

Status waitForPrograms(ProgramWatch& watch, Clock& clock, int64_t deadline, Duration wait,
                       Log& log) {
  std::vector<RunningProgram> running = confirmedScan(watch, clock);
  if (running.empty()) return Ok();
  logf(log, journal_lines::kProgramsStillOpen, describePrograms(running));
  for (;;) {
    const int64_t now = clock.Now();
    // A confirming look can run past the deadline by up to kConfirmSpan; the error then names what
    // the last look found.
    if (now >= deadline) {
      return Errorf(journal_lines::kProgramsOutlived, wait, describePrograms(running));
    }
    // Capping the wait at the deadline makes the next pass return the error on time.
    watch.WaitForScanned(Duration{std::min(deadline - now, kLookAgain.ns)});
    running = confirmedScan(watch, clock);
    if (running.empty()) return Ok();
  }
}

}  // namespace qu
