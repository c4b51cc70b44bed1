// Waiting for the programs of the installation that still run once the
// application has ended (a crash reporter, a helper, a tray agent), within
// what is left of the application's wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "platform/clock.h"

namespace qu {

// One running process whose executable lies inside the installation.
struct RunningProgram {
  uint32_t pid = 0;
  std::string name;  // the executable's file name
};

// The system's process list as the wait sees it, so that tests can play
// helpers that end, restart or outlive the wait.
class ProgramWatch {
 public:
  virtual ~ProgramWatch() = default;
  // The installation's programs running now.  Each one stays held (its id
  // cannot name another process) until the next Scan.
  virtual std::vector<RunningProgram> Scan() = 0;
  // Returns once every program of the last Scan has ended, or after `d`.
  virtual void WaitForScanned(Duration d) = 0;
};

// The programs of the installation: this process, any process that runs
// the same executable file as this one, and any process `isRelay` names
// (other relays for the installation, from any copy of the relay: the
// installation's lock orders them) are left out, and so are processes that
// cannot be inspected.
std::unique_ptr<ProgramWatch> NewSystemProgramWatch(std::string_view target,
                                                    std::function<bool(uint32_t pid)> isRelay = {});

// "a.exe pid 12, b.exe pid 40": the first ten, then " et N autres".
std::string describePrograms(const std::vector<RunningProgram>& programs);

// A look that finds none of the installation's programs is confirmed by
// looks every kConfirmStep over the next kConfirmSpan: a watchdog that
// starts a helper again when it ends leaves a moment in which neither runs
// (a new process shows in the system's list 54 to 109 ms after its
// creation under Wine, and a watchdog takes its own time to react).
inline constexpr Duration kConfirmSpan{500 * kMillisecond};
inline constexpr Duration kConfirmStep{25 * kMillisecond};

// Returns once no program of the installation runs, looking again every
// half second so that a helper started meanwhile is seen too.  When some run
// at the first look, writes one line naming them.  When some still run at
// `deadline` (a reading of `clock`), the error
// "toujours actifs apres <wait> : <programs>".
Status waitForPrograms(ProgramWatch& watch, Clock& clock, int64_t deadline, Duration wait,
                       Log& log);

}  // namespace qu
