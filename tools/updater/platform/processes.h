// The system's list of running processes (the toolhelp snapshot), each with
// the path of its executable file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

// Every running process but this one that `keep` accepts (given its id
// and its executable's path), held open.  Processes that may not be opened
// or whose executable cannot be named are left out.
Expected<std::vector<RunningProcess>> RunningProcesses(
    const std::function<bool(uint32_t pid, const std::string& image)>& keep);

// Returns once every process of `procs` has ended, or after `wait`.  Only
// the first 64 are waited for (the system's limit for one wait).
void WaitForProcesses(const std::vector<RunningProcess>& procs, Duration wait);

}  // namespace qu::sys
