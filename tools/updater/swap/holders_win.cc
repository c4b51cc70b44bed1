/*
 * Puts the default-limited files of the tree to the Restart Manager; a failed query gives no
 * programs.
 */
#include "platform/restart_manager.h"
#include "swap/holders.h"

namespace qu {

std::vector<RunningProgram> systemHolders(std::string_view tree) {
  auto users = sys::ProcessesUsing(filesToAsk(fs::System(), SystemClock(), tree));
  std::vector<RunningProgram> out;
  if (!users) return out;
  for (sys::FileUser& u : *users) out.push_back({u.pid, std::move(u.name)});
  return out;
}

}  // namespace qu
