// Naming what keeps a tree from being renamed or removed: the processes the
// system says use its files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "proc_windows/programs.h"

namespace qu {

// The processes that use files of a tree; empty when none can be named.
using HoldersOf = std::function<std::vector<RunningProgram>(std::string_view tree)>;

// The system's answer: the files of the tree that `filesToAsk` picks, put
// to the Restart Manager.
std::vector<RunningProgram> systemHolders(std::string_view tree);

// Bounds on the question, so that a tree of many thousand files costs
// little: at most `files` files, listed for at most `listing`.
struct AskLimits {
  size_t files = 1000;
  Duration listing{2 * kSecond};
};

// The files of `tree` to ask about: executables and DLLs first (what a
// running program keeps mapped), then the others, in listing order, within
// `limits`.  Links and junctions inside the tree are not followed.
std::vector<std::string> filesToAsk(fs::FileSystem& fs, Clock& clock, std::string_view tree,
                                    AskLimits limits = {});

// True for the errors a tree in use gives: sharing or lock violation,
// access denied.
bool isInUse(const Error& err);

// `err` with the processes using `tree` added, " (utilise par a.exe pid 1,
// ...)", when `cause` (the failed operation's error: `err` itself, or the
// error whose text `err` embeds) says the tree is in use and `holders`
// names some; else `err` itself.
Error withHolders(const Error& err, const Error& cause, std::string_view tree,
                  const HoldersOf& holders);

}  // namespace qu
