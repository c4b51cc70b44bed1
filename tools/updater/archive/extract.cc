// Extraction over any file system and any source of the archive's bytes:
// the directories entries need, the files written, the fresh directory.
#include "archive/extract.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/entry.h"
#include "archive/errors.h"
#include "archive/extract_plan.h"
#include "archive/extract_pool.h"
#include "archive/extract_rules.h"
#include "archive/flush_pool.h"
#include "archive/read_ahead.h"
#include "base/format.h"
#include "platform/fs.h"

namespace qu {
namespace {

// One copy buffer per worker: memory does not depend on the sizes of the
// entries.
constexpr size_t kCopyBuffer = 256 * 1024;
// Workers that unpack entries side by side: one per core, at least two, so
// that inflating one entry overlaps writing another even on two cores, and
// no more than cores (docs/figures.md gives the measurements).
constexpr size_t kMinWorkers = 2;
constexpr size_t kMaxWorkers = 4;
constexpr int kFreshAttempts = 10000;
// Each worker reads the archive through a window of this size: the local
// headers and small entries of a release come in few large reads.
constexpr size_t kReadAhead = 1024 * 1024;

// The file-system calls of extraction live in DirMaker, WriteFrom and
// createFreshDir.

// Makes the directories that entries need, from any worker.  The outcome for
// a directory is the one fs::MkdirAll gives: a directory already there is
// success, anything else in its place is an error.
class DirMaker {
 public:
  DirMaker(fs::FileSystem& fs, const ExtractPlan& plan)
      : fs_(fs), parent_(plan.parentNode), made_(plan.parentNode.size(), 0) {
    made_[0] = 1;  // the fresh directory
  }

  Status Make(const std::string& dir, const PlannedEntry& p) {
    // Directories spelt otherwise than the first entry that needed them are
    // left to MkdirAll every time: only the file system knows whether that
    // spelling names the same directory.
    const bool cached = p.speltAsFirst;
    bool parent_known = false;
    if (cached) {
      std::lock_guard lock(mu_);
      if (made_[p.dirNode]) return Ok();
      parent_known = made_[parent_[p.dirNode]] != 0;
    }
    // With its parent in place one call makes it.  When that call fails, for
    // a race between workers or a real fault, MkdirAll judges the path again
    // and its verdict is the one that counts.
    if (!parent_known || !fs_.Mkdir(dir)) {
      if (auto st = fs::MkdirAll(fs_, dir); !st) return st;
    }
    if (!cached) return Ok();
    // The directory and every one above it are in place now.
    std::lock_guard lock(mu_);
    for (uint32_t n = p.dirNode; !made_[n]; n = parent_[n]) made_[n] = 1;
    return Ok();
  }

 private:
  fs::FileSystem& fs_;
  const std::vector<uint32_t>& parent_;
  std::mutex mu_;
  // The directories of the plan's name tree made or found by this run; each
  // one's parents are marked too, so each is asked of the file system once,
  // not once per file in it.
  std::vector<char> made_;
};

bool Stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_relaxed);
}

// writeEntry once the entry's data stream was opened (or failed to open).
// `stop` is looked at before each chunk, so that a large entry (a highly
// compressed one yields a chunk for very little input) ends within one
// chunk of being asked to.  A file written whole goes to `flusher`, when
// given, instead of being closed here; `order` is its entry's place in the
// plan.
Written WriteFrom(Expected<std::unique_ptr<zip::EntryReader>> reader, const zip::Entry& entry,
                  std::string_view dest, int64_t remaining, std::span<char> buffer,
                  fs::FileSystem& fs, const std::atomic<bool>* stop = nullptr,
                  FlushPool* flusher = nullptr, size_t order = 0) {
  if (!reader) return {0, Errorf("%w : %s : %v", errArchiveInvalid(), entry.name, reader.error())};

  auto file = fs.CreateExclusive(dest, filePerm(entryMode(entry)));
  if (!file) return {0, file.error()};

  // Reading one byte more than what remains shows an entry that goes beyond
  // it.  In unsigned arithmetic the bound fits even for the largest budget.
  uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(remaining, -1)) + 1;
  uint64_t written = 0;
  std::optional<Error> failure;
  while (written < limit) {
    if (Stopped(stop)) {
      failure = errStopped();
      break;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - written));
    auto got = (*reader)->Read(buffer.data(), want);
    if (!got) {
      failure = got.error();
      break;
    }
    if (*got == 0) break;
    if (auto put = file->Write(buffer.data(), *got); !put) {
      failure = put.error();
      break;
    }
    written += *got;
  }
  const bool over = remaining < 0 || written > static_cast<uint64_t>(remaining);
  if (flusher && !failure && !over) {
    flusher->Add(order, std::move(*file));
  } else if (auto closed = file->Close(); !closed && !failure) {
    failure = closed.error();
  }

  int64_t bytes = static_cast<int64_t>(std::min<uint64_t>(written, INT64_MAX));
  // Stopped before the bound: nothing more to judge.
  if (failure && failure->Is(errStopped())) return {bytes, *failure};
  if (over) {
    return {bytes,
            Errorf("%w : %s deborde la borne d'extraction", errArchiveInvalid(), entry.name)};
  }
  if (!failure) return {bytes, Ok()};
  if (failure->Is(zip::ErrChecksum()) || failure->Is(zip::ErrFormat())) {
    return {bytes, Errorf("%w : %s : %v", errArchiveInvalid(), entry.name, *failure)};
  }
  return {bytes, *failure};
}

}  // namespace

Expected<std::string> createFreshDir(std::string_view prefix,
                                     const std::function<Expected<uint32_t>()>& random,
                                     fs::FileSystem& fs) {
  std::optional<Error> last;
  for (int i = 0; i < kFreshAttempts; ++i) {
    auto n = random();
    if (!n) return n.error();
    std::string path = std::string(prefix) + std::to_string(*n);
    auto made = fs.Mkdir(path);
    if (made) return path;
    if (!fs::IsExist(made.error())) return made.error();
    last = made.error();
  }
  return *last;
}

Written writeEntry(const zip::Archive& archive, const zip::Entry& entry, std::string_view dest,
                   int64_t remaining, std::span<char> buffer, fs::FileSystem& fs) {
  if (buffer.empty()) return writeEntry(archive, entry, dest, remaining, fs);
  return WriteFrom(archive.OpenEntry(entry), entry, dest, remaining, buffer, fs);
}

Written writeEntry(const zip::Archive& archive, const zip::Entry& entry, std::string_view dest,
                   int64_t remaining, fs::FileSystem& fs) {
  std::vector<char> buffer(kCopyBuffer);
  return writeEntry(archive, entry, dest, remaining, buffer, fs);
}

size_t defaultExtractWorkers() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers);
}

Status fillFresh(zip::Source& archive, const std::string& fresh, int64_t budget, size_t workers,
                 fs::FileSystem& fs, const std::atomic<bool>* stop, size_t flushers) {
  if (auto st = fs.Chmod(fresh, 0755); !st) return st;
  zip::ReadAheadSource source(archive, kReadAhead);
  auto zr = zip::Archive::Open(source);
  if (!zr) return Errorf("%w : %v", errArchiveInvalid(), zr.error());
  // More headers than the reader keeps: refused whole, never unpacked in
  // part.
  if (zr->count() > zr->entries().size()) {
    return Errorf("%w : %d entree(s)", errArchiveInvalid(), zr->count());
  }

  if (Stopped(stop)) return errStopped();
  const ExtractPlan plan = planExtraction(zr->entries(), budget, stop);
  if (plan.stopped) return errStopped();
  DirMaker dirs(fs, plan);
  // Each worker reads through a window of its own over the one held file
  // (positional reads of a shared handle are safe) and copies through a
  // buffer of its own: memory grows with the workers, never with the
  // archive.
  struct Worker {
    zip::ReadAheadSource source;
    std::unique_ptr<char[]> buffer;  // kCopyBuffer bytes, uninitialised
  };
  workers = std::clamp<size_t>(workers, 1, kMaxWorkers);
  std::vector<std::unique_ptr<Worker>> pool;
  for (size_t w = 0; w < workers; ++w) {
    pool.push_back(
        std::make_unique<Worker>(Worker{zip::ReadAheadSource(archive, kReadAhead),
                                        std::make_unique_for_overwrite<char[]>(kCopyBuffer)}));
  }
  // Every file is on disk before extraction returns, so that the swap never
  // renames a tree whose bytes a power cut could still take back.
  std::optional<FlushPool> flusher;
  if (flushers > 0) flusher.emplace(flushers);
  auto failure = runPlanned(plan.entries, workers, [&](size_t w, const PlannedEntry& p) -> Status {
    if (Stopped(stop)) return errStopped();
    const zip::Entry& e = zr->entries()[p.index];
    // The plan holds only entries whose names entryPath accepts.
    const std::string dest = entryDestination(fresh, *entryPath(e.name));
    if (p.dir) return dirs.Make(dest, p);
    if (auto st = dirs.Make(dest.substr(0, dest.rfind('\\')), p); !st) return st;
    Worker& own = *pool[w];
    return WriteFrom(zr->OpenEntry(e, own.source), e, dest, p.remaining,
                     std::span<char>(own.buffer.get(), kCopyBuffer), fs, stop,
                     flusher ? &*flusher : nullptr, static_cast<size_t>(&p - plan.entries.data()))
        .status;
  });
  if (flusher) {
    auto flushed = flusher->Finish(!failure);
    if (flushed && (!failure || flushed->index < failure->index)) failure = std::move(flushed);
  }
  if (failure) return failure->error;
  if (plan.refused) return *plan.refused;
  return Ok();
}

}  // namespace qu
