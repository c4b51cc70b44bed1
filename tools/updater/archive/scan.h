// The inspection of a whole archive before anything is written: entry
// count, names, duplicates, kinds and declared sizes.
#pragma once

#include <cstdint>

#include "archive/zip_reader.h"
#include "base/error.h"
#include "base/relay_settings.h"

namespace qu {

// Reads the central directory of `source` and refuses, wrapping
// errArchiveInvalid, an archive that cannot be read, has no entry or more
// than `maxEntries` (at most relay_settings::kMaxEntriesCeiling; the
// refusal names the bound, and a setting given but not taken), a name
// that entryPath refuses, two names that clean to the same path, an entry
// that is neither a directory nor a regular file, or declared sizes above
// `budget`, one by one or in total.  Memory follows the entries kept, never
// more than `maxEntries` + 1 of them.
Status scanArchive(zip::Source& source, int64_t budget, const EntryBound& maxEntries = {});

}  // namespace qu
