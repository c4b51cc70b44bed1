// Starting the relaunched application as an independent process: no
// console, no inherited handle, its own process group, the installation
// directory as its working directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qu {

// What the started program's environment and the program lookup are made
// from.
struct SpawnEnvironment {
  std::vector<std::string> vars;       // "NAME=value", in order
  std::optional<std::string> pathext;  // PATHEXT, nullopt when unset
  std::string systemRoot;              // SYSTEMROOT, added when `vars` lacks it
};

// The relay's own environment.
SpawnEnvironment currentSpawnEnvironment();

// Starts `program` (absolute, without arguments) in `dir` and returns as
// soon as the process exists; nothing waits for it and no handle on it is
// kept.  Errors: "exec: <quoted program>: <reason>" when no program file is
// found (nothing is started), "fork/exec <file>: <system message>" when the
// start fails.
Status spawnDetached(std::string_view program, std::string_view dir);
Status spawnDetached(std::string_view program, std::string_view dir, const SpawnEnvironment& env);

}  // namespace qu
