// One request of the launcher, answered: the record checked and the relay
// started for the caller's process, or the journal's last run read.
#pragma once

#include <string>
#include <string_view>

#include "launch/launch_start.h"
#include "launcher/protocol.h"

namespace qu::launcher {

struct Answer {
  std::string json;  // one line, no line feed
  int exitCode = 1;
};

// Starts the relay through `starter` (the system's, but for tests).
Answer Respond(Command command, std::string_view request, launch::ProcessStarter& starter);

}  // namespace qu::launcher
