// StartRelay over a seam for the two system calls that start a process, so
// that a declined elevation is testable where the system cannot produce it
// (Wine has no UAC prompt), and every call's flags can be seen.
#pragma once

#include <cstdint>
#include <string>

#include "launch/launch_rules.h"
#include "quarnel_updater/launch.h"

namespace qu::launch {

struct Started {
  uint32_t error = 0;     // the system error code; 0 when the process was made
  unsigned long pid = 0;  // the new process's id, when known
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // CreateProcessW with no handle inherited, and `environment` (a
  // CREATE_UNICODE_ENVIRONMENT block) unless it is empty.
  virtual Started Create(const std::wstring& file, std::wstring commandLine,
                         const std::wstring& dir, uint32_t flags,
                         const std::u16string& environment) = 0;
  // ShellExecuteExW with the "runas" verb; the elevated process gets this
  // process's environment.
  virtual Started RunAs(const std::wstring& file, const std::wstring& parameters,
                        const std::wstring& dir) = 0;
};

// The system's own starter.
ProcessStarter& systemStarter();

// The system's answers about paths: final paths, the user's folders.
PathFacts& systemFacts();

quarnel_updater::LaunchResult startRelay(const quarnel_updater::RelayLaunch& launch,
                                         unsigned long ownPid, ProcessStarter& starter);

}  // namespace qu::launch
