// What extraction will do with each entry, worked out from the central
// directory before anything is written, so that several workers can unpack
// entries at once and still end exactly as one worker taking them in order:
// each entry's share of the byte budget, and which earlier entries it must
// wait for because their names meet on a file system that ignores case.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "base/error.h"

namespace qu {

struct PlannedEntry {
  // In central-directory order.  Where it lands is not kept: the
  // destinations of all entries at once would cost as much memory again as
  // the names; extraction makes each one when it comes to the entry.
  size_t index = 0;
  bool dir = false;  // a directory entry: made, nothing written
  // The budget left for this entry when every earlier one succeeded: a
  // successful file holds exactly its declared size.  -1 once the declared
  // sizes before it exceed the budget (an earlier entry must fail then).
  int64_t remaining = 0;
  // Earlier entries that must have finished before this one starts.
  std::vector<uint32_t> after;
  // Starts only once every earlier entry has finished.
  bool alone = false;
  // The directory this entry makes (a directory entry) or writes into (a
  // file), as a node of ExtractPlan::parentNode; 0 is the fresh directory.
  uint32_t dirNode = 0;
  // Every element of that directory is spelt as the first entry that needed
  // it spelt it, so the directory made for any such entry is the same one.
  bool speltAsFirst = true;
};

struct ExtractPlan {
  // The entries up to, not including, the first name that entryPath
  // refuses.
  std::vector<PlannedEntry> entries;
  // That refusal: what a run in order reports once every planned entry has
  // succeeded.
  std::optional<Error> refused;
  // The names of the planned entries as a tree, each name and directory a
  // node numbered from 1 and found by its parent and its element folded as
  // NTFS folds letter case: the parent of each node (the fresh directory,
  // node 0, is its own).  Linear in the total length of the names.
  std::vector<uint32_t> parentNode;
  // Planning was asked to stop before it had seen every entry: the plan is
  // not to be carried out.
  bool stopped = false;
};

// Plans the extraction of `entries` within `budget`.
//
// Two names conflict when the file system may take them, or one of their
// parent directories, for the same name: they are equal once letters are
// folded as NTFS folds them, or one is a parent of the other and the shorter
// is a file.
// A later entry waits for the earlier ones it conflicts with, so that the
// exclusive creation or the directory that fails is the one that fails in
// order; and an entry that needs a directory spelt otherwise than the first
// entry that needs it waits for that entry, which names it.  Names whose comparison the plan cannot
// be sure of (non-ASCII letters, "~" as in short names) go alone, as does a file whose name is a
// directory some earlier entry needs.
// `stop`, when given and set, ends the planning before its next entry.
ExtractPlan planExtraction(const std::vector<zip::Entry>& entries, int64_t budget,
                           const std::atomic<bool>* stop = nullptr);

}  // namespace qu
