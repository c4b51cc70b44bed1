// The system's list of running processes, each with the path of its
// executable file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "platform/handle.h"

namespace qu::sys {

struct RunningProcess {
  uint32_t pid = 0;
  std::string image;  // the executable's full path, as the system gives it
  // Open for waiting while held, which also keeps the id from naming
  // another process.
  win::UniqueHandle handle;
};

// What the system's process list tells of a process without it being
// opened.
struct ListedProcess {
  uint32_t pid = 0;
  // When it started (0 when the system does not say): with the id, names
  // one process for good, where an id alone may pass to another one.
  int64_t created = 0;
  std::string_view fileName;  // its executable's file name
};

// Every running process but this one that `keep` accepts (given its id
// and its executable's path), held open.  Processes that may not be opened
// or whose executable cannot be named are left out.  When `candidate` is
// given, only the processes it accepts by what the list tells of them are
// opened and judged: opening costs a round trip to the system for each.
Expected<std::vector<RunningProcess>> RunningProcesses(
    const std::function<bool(uint32_t pid, const std::string& image)>& keep,
    const std::function<bool(const ListedProcess&)>& candidate = {});

// Returns once every process of `procs` has ended, or after `wait`.  Only
// the first 64 are waited for (the system's limit for one wait).
void WaitForProcesses(const std::vector<RunningProcess>& procs, Duration wait);

}  // namespace qu::sys
