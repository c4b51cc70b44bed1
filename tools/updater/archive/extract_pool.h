// Runs the planned entries of an extraction on a few threads: entries are
// handed out in archive order, in runs of consecutive ones that each worker
// takes in order, each entry starts once the entries it waits for have
// finished, and nothing past an entry known to have failed is started.  The
// failure returned is that of the earliest entry in archive order, which is
// the one a single worker taking the entries in order would have met first.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "archive/extract_plan.h"
#include "base/error.h"

namespace qu {

struct EntryFailure {
  size_t index;  // in archive order
  Error error;
};

// Calls `step(worker, entry)` for the planned entries on `workers` threads
// (the calling thread is worker 0; 1 runs them all in order on it).  Each
// worker number is used by one thread only, so per-worker state indexed by it
// needs no lock.  An exception thrown by `step` fails that entry with an
// "erreur interne" error.
std::optional<EntryFailure> runPlanned(
    const std::vector<PlannedEntry>& plan, size_t workers,
    const std::function<Status(size_t worker, const PlannedEntry& entry)>& step);

}  // namespace qu
