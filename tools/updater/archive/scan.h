// The inspection of a whole archive before anything is written: entry
// count, names, duplicates, kinds and declared sizes.
#pragma once

#include <cstdint>

#include "archive/zip_reader.h"
#include "base/error.h"

namespace qu {

inline constexpr uint64_t kMaxEntries = 10000;

// Reads the central directory of `source` and refuses, wrapping
// errArchiveInvalid, an archive that cannot be read, has no entry or more
// than kMaxEntries, a name that entryPath refuses, two names that clean to
// the same path, an entry that is neither a directory nor a regular file, or
// declared sizes above `budget`, one by one or in total.
Status scanArchive(zip::Source& source, int64_t budget);

}  // namespace qu
