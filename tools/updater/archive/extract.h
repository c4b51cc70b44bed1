// Unpacking the archive into a fresh directory beside the installation:
// every name checked again, every file created exclusively, and the bytes
// actually written held within the byte budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive_file.h"
#include "archive/flush_pool.h"
#include "archive/zip_reader.h"
#include "base/error.h"
#include "platform/fs.h"

namespace qu {

// The fresh directory (empty only when creating it failed), its mark of
// life (archive/reclaim.h; not open when it could not be made) and the
// outcome.  The caller removes `fresh` with everything in it on every way
// out, then the mark (dropFresh).
struct Extraction {
  std::string fresh;
  Status status;
  fs::File alive = {};
};

// How many workers extract uses unless told.
size_t defaultExtractWorkers();

// Unpacks every entry of `archive` into a new directory in the parent of
// `target`, writing at most `budget` + 1 bytes in all.  A refusal of the
// content wraps errArchiveInvalid; a file-system fault does not.
//
// `workers` threads unpack whole entries side by side (1 takes them one after
// the other).  The outcome is the same for any number: the files made, and
// the error reported, which is that of the earliest failing entry in archive
// order.
// Every file-system call goes through `fs`.  `stop`, when given and set,
// ends the extraction with errStopped: the plan before its next entry, each
// worker before its next entry or its next chunk of 256 KiB within one.
//
// Every file written is flushed to the disk before extract returns, with
// `flushers` flushes in flight beside the workers (archive/flush_pool.h);
// 0 leaves the files to the system's cache, as the benchmark's comparison
// does (a power cut may then bring them back as zeros).
Extraction extract(ArchiveFile& archive, std::string_view target, int64_t budget,
                   size_t workers = defaultExtractWorkers(), fs::FileSystem& fs = fs::System(),
                   const std::atomic<bool>* stop = nullptr, size_t flushers = kDefaultFlushers);

// What extract does once the fresh directory `fresh` exists: every entry of
// the archive read from `archive` unpacked into it.
Status fillFresh(zip::Source& archive, const std::string& fresh, int64_t budget, size_t workers,
                 fs::FileSystem& fs, const std::atomic<bool>* stop = nullptr,
                 size_t flushers = kDefaultFlushers);

// What writeEntry copied into the file (0 when it failed before the copy).
struct Written {
  int64_t bytes = 0;
  Status status;
};

// Creates the file `dest` exclusively and copies the entry's data into it,
// reading at most `remaining` + 1 bytes.
Written writeEntry(const zip::Archive& archive, const zip::Entry& entry, std::string_view dest,
                   int64_t remaining, fs::FileSystem& fs = fs::System());

// The same with a caller's copy buffer, so that a whole extraction reuses one.
Written writeEntry(const zip::Archive& archive, const zip::Entry& entry, std::string_view dest,
                   int64_t remaining, std::span<char> buffer, fs::FileSystem& fs = fs::System());

// A random number for a directory name, from the system's generator.
Expected<uint32_t> randomUint32();

// Creates `prefix` followed by a number from `random` in decimal, drawing a
// new number each time the name exists, 10,000 attempts in all.
Expected<std::string> createFreshDir(std::string_view prefix,
                                     const std::function<Expected<uint32_t>()>& random,
                                     fs::FileSystem& fs = fs::System());

}  // namespace qu
