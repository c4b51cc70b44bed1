// Reading the last run of a journal from its tail, over a small source
// interface so that growing, shrinking and damaged files are testable
// without a file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarnel_updater/outcome.h"

namespace qu::launch {

// A file read at offsets.  The size is taken once: what is appended after
// that is not read.
class TailSource {
 public:
  virtual ~TailSource() = default;
  // The current size; negative when it cannot be had.
  virtual int64_t Size() = 0;
  // Reads exactly `n` bytes at `offset` into `out`; false on a short read.
  virtual bool ReadAt(int64_t offset, size_t n, char* out) = 0;
};

struct TailLimits {
  size_t chunk = 64 * 1024;  // bytes read per step backwards
  size_t max = 1024 * 1024;  // no more than this much of the file is read
};

// The last run of the journal behind `src`.
quarnel_updater::LastUpdate readLastUpdate(TailSource& src, TailLimits limits = {});

// The outcome of one run, given the text from its start line to the end of
// the file (complete lines only count).
quarnel_updater::LastUpdate classifyRun(std::string_view run);

// True when `line` has the journal's header: "YYYY/MM/DD HH:MM:SS " (the
// year in four or more digits).  `message` receives what follows it.
bool splitJournalLine(std::string_view line, std::string_view* message);

// For a wait that ran out, the sentence that says what outlived it (the
// application's own is Describe(waitExceeded)): its other programs, another
// relay, another program holding the lock, told by the outcome line; null
// for any other outcome or line.  A static text, for the C interface too.
const char* describeWaitExceeded(const quarnel_updater::LastUpdate& update);

}  // namespace qu::launch
