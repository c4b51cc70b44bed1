// Whole-tree removal: depth first, read-only attributes cleared, and never
// through a junction or symbolic link, which is removed as a link so that
// whatever it points to stays untouched.  The walk keeps its own stack, so
// no depth of tree can exhaust the thread's; files are deleted by a small
// pool of threads while the walk goes on, and every directory is removed
// once everything below it is gone.
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace qu {

// How many threads delete files when the caller does not say (docs/figures.md
// gives the measurements behind it).
inline constexpr int kRemoveWorkers = 2;

// Removes a file or a directory with everything below it.  A missing path,
// or a path whose parent is missing, counts as removed.  When something
// resists, the error is that of the first entry below the directory, in the
// order of the listings, that could be neither deleted nor emptied, else
// that of the directory itself ("remove PATH: message").  The outcome, on
// disk and in the error, does not depend on `workers`; with 1 everything
// happens on the calling thread.
Status removeTree(std::string_view path, fs::FileSystem& fs, int workers = kRemoveWorkers);
inline Status removeTree(std::string_view path) { return removeTree(path, fs::System()); }

}  // namespace qu
