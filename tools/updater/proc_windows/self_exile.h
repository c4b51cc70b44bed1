// Moving the relay's own executable out of the installation it is about to
// replace: when the relay runs from inside that tree, its file is parked in
// the installation's parent directory for the time of the swap.  Files that
// earlier runs parked there are deleted first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "platform/fs.h"

namespace qu {

// Never fails: every obstacle ends the step quietly, and only the move
// itself, when tried, writes a journal line (its failure or where the file
// went).  `target` is the installation path as the command line gave it.
void disentangleSelf(std::string_view target, Log& log);

// The same over `fs`, for the program file `exe` (or why its path is not
// known) and the process id that names the parked file; tests stand in for
// the relay with a file of their own.
void disentangleSelf(std::string_view target, Log& log, fs::FileSystem& fs,
                     const Expected<std::string>& exe, uint32_t processId);

// The full path of the running program's file, however long.
Expected<std::string> executablePath();

// The path with every link on its way followed, absolute and clean; fails
// when an element does not exist.
Expected<std::string> resolveLinks(fs::FileSystem& fs, std::string_view path);

// True for "quarnel_updater-*.stale" (the star any run, letter case exact).
bool isParkedName(std::string_view name);

}  // namespace qu
