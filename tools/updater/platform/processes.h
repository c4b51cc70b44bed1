// The system's list of running processes, each with the path of its
// executable file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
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
// or whose executable cannot be named are left out.  When `candidate` is
// given, only the processes whose executable's file name (as the process
// list gives it, without opening the process) it accepts are opened and
// judged: the others are left out.
Expected<std::vector<RunningProcess>> RunningProcesses(
    const std::function<bool(uint32_t pid, const std::string& image)>& keep,
    const std::function<bool(std::string_view fileName)>& candidate = {});

// The file names under which a program of the tree `dir` shows in the
// process list: every file's name and its 8.3 alias below `dir`, in the
// folded form of namecase::Fold.  A link below `dir` is not followed: a
// program run through it has its image where the link leads.
Expected<std::unordered_set<std::string>> ImageNamesUnder(std::string_view dir);

// Returns once every process of `procs` has ended, or after `wait`.  Only
// the first 64 are waited for (the system's limit for one wait).
void WaitForProcesses(const std::vector<RunningProcess>& procs, Duration wait);

}  // namespace qu::sys
