// Fresh directories and their marks of life.  Every run marks its fresh
// directory with a file beside it, FRESH.alive, held open without delete
// sharing for as long as the run lives: the system closes it when the
// process ends, however it ends, and only then can the mark be deleted.  A
// later run deletes the marks it can and removes their directories, which
// belong to runs that were killed or cut by a power loss.  A directory
// without a mark (made by a relay that did not mark) is never touched.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "platform/fs.h"

namespace qu {

// FRESH.alive, beside the fresh directory and never inside it.
std::string aliveMarkPath(std::string_view fresh);

// Creates the mark of `fresh` and keeps it open, so that no other process
// can delete it while this one lives.
Expected<fs::File> markAlive(std::string_view fresh, fs::FileSystem& fs = fs::System());

// Removes `fresh` with everything in it, then its mark, which is closed in
// every case but deleted only once the directory is gone: a directory that
// resisted keeps its mark, and a later run tries again.
void dropFresh(std::string_view fresh, fs::File& alive, fs::FileSystem& fs = fs::System());

// Removes every directory `prefix` + digits whose mark this run can delete
// (its run has ended), writing one journal line for each.  `prefix` is the
// fresh directories' path up to their number.  A mark left without its
// directory goes silently; a directory that resists gets its mark back.
void reclaimLeftovers(std::string_view prefix, Log& log, fs::FileSystem& fs = fs::System());

}  // namespace qu
